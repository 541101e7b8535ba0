#include "lib/plexa-protocol/source/job.h"

#include <algorithm>

#include "lib/base/json/record.h"

namespace orvel::plexa::source {

json::DecodeStatus deserialize_job_frame(json::TextDecoder& in, SourceJobFrameV1& out) {
  std::string name;
  bool map_form = false;
  ORVEL_JSON_TRY(json::detail::read_variant_name_text(in, name, map_form));
  auto it = std::find(kJobFrameKinds.begin(), kJobFrameKinds.end(), name);
  if (it == kJobFrameKinds.end()) {
    json::DecodeStatus s = json::unknown_variant(name, kJobFrameKinds);
    in.place(s);
    return s;
  }
  out.kind = static_cast<std::size_t>(it - kJobFrameKinds.begin());
  if (!map_form) return json::invalid_type(json::Unexpected::unit_variant(), "newtype variant");
  ORVEL_JSON_TRY(in.colon());
  ORVEL_JSON_TRY(in.skip_value());
  in.leave_compound();
  return json::detail::finish_variant_map_text(in);
}

void serialize_job_frame(const SourceJobFrameV1& frame, json::JsonWriter& out) {
  out.begin_object();
  out.key(kJobFrameKinds[frame.kind]);
  out.begin_object();
  out.end_object();
  out.end_object();
}

Status validate_job_frame(const SourceJobFrameV1&) { return {}; }

}  // namespace orvel::plexa::source
