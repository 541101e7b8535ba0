#include "src/tamsy/connect/tool_message.h"

#include <nlohmann/json.hpp>

#include "lib/base/json/json_writer.h"
#include "lib/base/overloaded.h"
#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/payload_value.h"

namespace orvel::tamsy {

using namespace plexa::source;
using Value = nlohmann::ordered_json;

namespace {

Value result_object(const SourceToolResultV1& result) {
  Value v = Value::object();
  v["protocol_version"] = result.protocol_version;
  v["call_id"] = result.call_id;
  v["source_id"] = result.source_id;
  v["revision_id"] = result.revision_id;
  // Absent fields are left out rather than written as null: the model reads
  // what is there, and null is no value of these fields.
  if (result.logical_path) v["logical_path"] = *result.logical_path;
  if (result.content_hash) v["content_hash"] = *result.content_hash;
  if (result.location) serialize_location_field(v, *result.location);
  v["truncated"] = result.truncated;
  if (result.continuation) v["continuation"] = *result.continuation;
  tool_payload_to_raw_value(v, result);
  return v;
}

Value error_object(const SourceErrorV1& error) {
  Value v = Value::object();
  v["code"] = json_enum(Id<SourceErrorCodeV1>()).name(error.code);
  v["message"] = error.message;
  if (error.source_id) v["source_id"] = *error.source_id;
  if (error.logical_path) v["logical_path"] = *error.logical_path;
  return v;
}

std::string too_large_text() {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_budget_exhausted;
  error.message = kResultTooLargeMessage;
  json::JsonWriter writer;
  serialize_tool_outcome(SourceToolOutcomeV1(error), writer);
  return writer.take();
}

}  // namespace

SourceJobMessageV1 make_job_message(SourceJobRoleV1 role, std::string_view content, std::optional<std::string> call_id) {
  // The session refuses an empty content, and one over the bound.
  if (content.empty()) content = " ";
  return {role, std::string(utf8_cut(content, kMessageContentLimit)), std::move(call_id)};
}

Value call_evidence_json(const std::vector<SourceEvidenceRecordV1>& evidence, std::string_view call_id) {
  Value list = Value::array();
  for (const SourceEvidenceRecordV1& record : evidence) {
    if (record.call_id != call_id) continue;
    Value v = Value::object();
    v["evidence_id"] = record.evidence_id;
    v["source_id"] = record.source_id;
    v["revision_id"] = record.revision_id;
    v["logical_path"] = record.logical_path;
    v["content_hash"] = record.content_hash;
    v["location"] = serialize_location_raw(record.location);
    list.push_back(std::move(v));
  }
  return list;
}

SourceJobMessageV1 tool_outcome_message(const std::string& call_id, const SourceToolOutcomeV1& outcome,
                                        const std::vector<SourceEvidenceRecordV1>& evidence) {
  Value message = Value::object();
  std::visit(Overloaded{
                 [&](const SourceToolResultV1& result) { message["result"] = result_object(result); },
                 [&](const SourceErrorV1& error) { message["error"] = error_object(error); },
             },
             outcome);
  message["evidence"] = call_evidence_json(evidence, call_id);
  std::string text = json::to_compact(message);
  // Cutting the text would leave the model broken JSON; the work, its charge
  // and its evidence stay recorded whatever the model is told.
  if (text.size() > kMessageContentLimit) text = too_large_text();
  return make_job_message(SourceJobRoleV1::tool, text, call_id);
}

}  // namespace orvel::tamsy
