#include "src/tamsy/connect/tool_message.h"

#include "lib/base/json/json_writer.h"
#include "lib/base/json/record.h"
#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/codec.h"

namespace orvel::tamsy {

using namespace plexa::source;

namespace {

// What the model is shown of an evidence record: what it needs to cite the
// record, without the call the message already answers and the excerpt the
// result already carries.
const json::RecordWithout<SourceEvidenceRecordV1>& citation_form() {
  static const json::RecordWithout<SourceEvidenceRecordV1> form({"call_id", "payload"});
  return form;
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

SourceJobMessageV1 tool_outcome_message(const std::string& call_id, const SourceToolOutcomeV1& outcome,
                                        const std::vector<SourceEvidenceRecordV1>& evidence) {
  // The result or error is the protocol's record, absent fields left out
  // as on the wire; the message adds the call's own evidence beside it.
  json::JsonWriter w;
  w.begin_object();
  json::Codec<SourceToolOutcomeV1>::write_member(w, outcome);
  w.key("evidence");
  w.begin_array();
  for (const SourceEvidenceRecordV1& record : evidence)
    if (record.call_id == call_id) citation_form().write(w, record);
  w.end_array();
  w.end_object();
  std::string text = w.take();
  // Cutting the text would leave the model broken JSON; the work, its charge
  // and its evidence stay recorded whatever the model is told.
  if (text.size() > kMessageContentLimit) text = too_large_text();
  return make_job_message(SourceJobRoleV1::tool, text, call_id);
}

}  // namespace orvel::tamsy
