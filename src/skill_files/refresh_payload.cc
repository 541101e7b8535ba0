/*
 * Describes RefreshRecord and RefreshPayload to the JSON library as objects whose members are all
 * required, and writes the refreshed_skills member only after every path has been checked.
 */
#include "src/skill_files/refresh_payload.h"

#include "lib/base/utf8.h"

namespace orvel::skills {

const json::RecordDescriptor<RefreshRecord>& json_record(std::type_identity<RefreshRecord>) {
  // Built on the first call, then returned by reference on every later one.
  static const auto d = json::RecordDescriptor<RefreshRecord>("RefreshRecord")
                            .required("name", &RefreshRecord::name)
                            .required("path", &RefreshRecord::path)
                            .required("status", &RefreshRecord::status);
  return d;
}

const json::RecordDescriptor<RefreshPayload>& json_record(std::type_identity<RefreshPayload>) {
  static const auto d = json::RecordDescriptor<RefreshPayload>("RefreshPayload")
                            .required("refreshed_skills", &RefreshPayload::refreshed_skills);
  return d;
}

Status write_refreshed_skills(json::JsonWriter& w, const std::vector<RefreshRecord>& records) {
  for (const RefreshRecord& record : records) {
    // Every path is checked before the writer is touched, so a failure leaves w exactly as it was.
    if (!is_valid_utf8(record.path.native())) return Error("path contains invalid UTF-8 characters");
  }
  // The key may only go where the open object expects the name of its next member.
  if (!w.expecting_key()) return Error("refreshed_skills written outside an object");
  w.key("refreshed_skills");
  json::encode(w, records);
  return {};
}

}  // namespace orvel::skills
