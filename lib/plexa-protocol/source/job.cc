#include "lib/plexa-protocol/source/job.h"

#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {
namespace {

// Every job record opens with these two fields, checked first and in this order.
Status validate_job_header(std::uint32_t protocol_version, std::string_view job_id) {
  ORVEL_TRY(check_protocol_version(protocol_version));
  ORVEL_TRY(check_identifier("job_id", job_id, 64));
  return {};
}

}  // namespace

Status validate_job_frame(const SourceJobFrameV1& frame) {
  return std::visit(
      [](const auto& record) -> Status {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, SourceJobDispatchV1>) return validate_job_dispatch(record);
        else if constexpr (std::is_same_v<T, SourceJobModelTurnV1>) return validate_model_turn(record);
        else if constexpr (std::is_same_v<T, SourceJobModelResponseV1>) return validate_model_response(record);
        else if constexpr (std::is_same_v<T, SourceJobResultV1>) return validate_job_result(record);
        else if constexpr (std::is_same_v<T, SourceJobErrorV1>) return validate_job_error(record);
        else return validate_cancel_or_ack(record);
      },
      frame);
}

Status validate_job_dispatch(const SourceJobDispatchV1& dispatch) {
  ORVEL_TRY(validate_job_header(dispatch.protocol_version, dispatch.job_id));
  ORVEL_TRY(check_identifier("client_id", dispatch.client_id, 64));
  ORVEL_TRY(validate_job_correlation(dispatch.correlation));
  if (dispatch.capabilities.empty() || dispatch.capabilities.size() > 32)
    return invalid("capabilities must contain 1..=32 entries");
  for (const SourceCapabilityEnvelopeV1& envelope : dispatch.capabilities) {
    ORVEL_TRY(validate_capability_envelope(envelope));
    // A grant for another client or another attempt must not ride along in
    // this job: the host would be lending one attempt's access to another.
    if (envelope.claims.audience_client_id != dispatch.client_id)
      return invalid("every capability must be addressed to this client_id");
    if (envelope.claims.attempt_id != dispatch.correlation.attempt_id)
      return invalid("every capability must bind this attempt_id");
  }
  return validate_tool_policy(dispatch.tool_policy);
}

Status validate_model_turn(const SourceJobModelTurnV1& turn) {
  ORVEL_TRY(validate_job_header(turn.protocol_version, turn.job_id));
  ORVEL_TRY(check_identifier("turn_id", turn.turn_id, 64));
  if (turn.messages.empty() || turn.messages.size() > 256)
    return invalid("messages must contain 1..=256 entries");
  for (const SourceJobMessageV1& message : turn.messages) ORVEL_TRY(validate_job_message(message));
  return {};
}

Status validate_model_response(const SourceJobModelResponseV1& response) {
  ORVEL_TRY(validate_job_header(response.protocol_version, response.job_id));
  ORVEL_TRY(check_identifier("turn_id", response.turn_id, 64));
  if (response.text.size() > 98304) return invalid("text must be at most 98304 bytes");
  if (response.tool_calls.size() > 8) return invalid("tool_calls must contain at most 8 entries");
  std::vector<std::string_view> call_ids;
  call_ids.reserve(response.tool_calls.size());
  for (const SourceToolCallV1& call : response.tool_calls) {
    ORVEL_TRY(validate_tool_call(call));
    call_ids.push_back(call.call_id);
  }
  ORVEL_TRY(check_distinct("tool_calls", call_ids));
  const bool has_calls = !response.tool_calls.empty();
  if (response.stop == SourceJobStopV1::tool_use && !has_calls)
    return invalid("a tool_use stop must carry tool_calls");
  if (response.stop != SourceJobStopV1::tool_use && has_calls)
    return invalid("only a tool_use stop may carry tool_calls");
  return {};
}

Status validate_job_result(const SourceJobResultV1& result) {
  ORVEL_TRY(validate_job_header(result.protocol_version, result.job_id));
  ORVEL_TRY(validate_job_correlation(result.correlation));
  if (result.tool_transcript.size() > 1000)
    return invalid("tool_transcript must contain at most 1000 entries");
  for (const SourceToolTranscriptEntryV1& entry : result.tool_transcript)
    ORVEL_TRY(validate_transcript_entry(entry));
  if (result.evidence.size() > 1000) return invalid("evidence must contain at most 1000 entries");
  std::vector<std::string_view> evidence_ids;
  evidence_ids.reserve(result.evidence.size());
  for (const SourceEvidenceRecordV1& record : result.evidence) {
    ORVEL_TRY(validate_evidence_record(record));
    evidence_ids.push_back(record.evidence_id);
  }
  ORVEL_TRY(check_distinct("evidence", evidence_ids));
  if (result.error) ORVEL_TRY(validate_source_error(*result.error));
  if (result.status == SourceJobStatusV1::completed && result.error)
    return invalid("a completed job must not carry an error");
  if (result.status == SourceJobStatusV1::failed && !result.error)
    return invalid("a failed job must carry an error");
  return {};
}

Status validate_cancel_or_ack(const SourceJobCancelV1& cancel) {
  return validate_job_header(cancel.protocol_version, cancel.job_id);
}

Status validate_cancel_or_ack(const SourceJobAckV1& ack) {
  return validate_job_header(ack.protocol_version, ack.job_id);
}

Status validate_job_error(const SourceJobErrorV1& error) {
  ORVEL_TRY(validate_job_header(error.protocol_version, error.job_id));
  // The longer bound first, with its own text; the error record's rule then
  // refuses an empty message.
  if (error.error.message.size() > 1024) return invalid("message must be at most 1024 bytes");
  return validate_source_error(error.error);
}

}  // namespace orvel::plexa::source
