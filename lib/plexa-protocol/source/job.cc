/*
 * Describes the seven job-channel records and their enums for the JSON library, and checks their
 * values once they are decoded. Each description is a function-local static, built on the first
 * call and then shared. The tagged description maps the wire kind names taken from
 * `kJobFrameKinds` to the record types, and `deserialize_job_frame`/`serialize_job_frame` read and
 * write a whole frame through it. Decoding checks shape only, so a caller decodes and then runs
 * `validate_job_frame`, which sends each record to its own validator. Every validator starts with
 * the shared header check and then applies the record's own bounds and cross-field rules.
 */
#include "lib/plexa-protocol/source/job.h"

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {

// These strings are the wire values; renaming one changes the protocol for both peers.
const json::EnumDescriptor<SourceJobStopV1>& json_enum(std::type_identity<SourceJobStopV1>) {
  static const json::EnumDescriptor<SourceJobStopV1> d({{SourceJobStopV1::end_turn, "end_turn"},
                                                        {SourceJobStopV1::tool_use, "tool_use"},
                                                        {SourceJobStopV1::length, "length"}});
  return d;
}

// `validate_job_result` ties `completed` to having no error and `failed` to having one;
// `cancelled` may come with an error or without.
const json::EnumDescriptor<SourceJobStatusV1>& json_enum(std::type_identity<SourceJobStatusV1>) {
  static const json::EnumDescriptor<SourceJobStatusV1> d({{SourceJobStatusV1::completed, "completed"},
                                                          {SourceJobStatusV1::cancelled, "cancelled"},
                                                          {SourceJobStatusV1::failed, "failed"}});
  return d;
}

// Validation checks only an ack's header, so any of these three values that decodes is accepted.
const json::EnumDescriptor<SourceJobAckStatusV1>& json_enum(std::type_identity<SourceJobAckStatusV1>) {
  static const json::EnumDescriptor<SourceJobAckStatusV1> d(
      {{SourceJobAckStatusV1::dispatched, "dispatched"},
       {SourceJobAckStatusV1::cancelled, "cancelled"},
       {SourceJobAckStatusV1::cleanup_complete, "cleanup_complete"}});
  return d;
}

// As with acks, only decoding limits the reason to these three values.
const json::EnumDescriptor<SourceJobCancelReasonV1>& json_enum(std::type_identity<SourceJobCancelReasonV1>) {
  static const json::EnumDescriptor<SourceJobCancelReasonV1> d(
      {{SourceJobCancelReasonV1::quorum_cancelled, "quorum_cancelled"},
       {SourceJobCancelReasonV1::run_terminated, "run_terminated"},
       {SourceJobCancelReasonV1::client_shutdown, "client_shutdown"}});
  return d;
}

// All six fields are required and unknown keys are refused; the order of these calls sets the
// field order of the record.
const json::RecordDescriptor<SourceJobDispatchV1>& json_record(std::type_identity<SourceJobDispatchV1>) {
  using R = SourceJobDispatchV1;
  static const auto d = json::RecordDescriptor<R>("SourceJobDispatchV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("client_id", &R::client_id)
                            .required("correlation", &R::correlation)
                            .required("capabilities", &R::capabilities)
                            .required("tool_policy", &R::tool_policy)
                            .refuse_unknown_keys();
  return d;
}

// A turn has no optional fields; the size of `messages` is bounded only by `validate_model_turn`.
const json::RecordDescriptor<SourceJobModelTurnV1>& json_record(std::type_identity<SourceJobModelTurnV1>) {
  using R = SourceJobModelTurnV1;
  static const auto d = json::RecordDescriptor<R>("SourceJobModelTurnV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("turn_id", &R::turn_id)
                            .required("messages", &R::messages)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceJobModelResponseV1>& json_record(std::type_identity<SourceJobModelResponseV1>) {
  using R = SourceJobModelResponseV1;
  // A response without calls is written without the key; a missing key reads
  // as no calls, while null is refused like any list given as null.
  static const auto d = json::RecordDescriptor<R>("SourceJobModelResponseV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("turn_id", &R::turn_id)
                            .required("text", &R::text)
                            .required("stop", &R::stop)
                            .defaulted("tool_calls", &R::tool_calls, json::Omit::kWhenEmpty)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceJobResultV1>& json_record(std::type_identity<SourceJobResultV1>) {
  using R = SourceJobResultV1;
  // In the positional form a result may stop after `evidence`, but must give
  // `reviewer_output` (null for none) since later fields follow it.
  static const auto d = json::RecordDescriptor<R>("SourceJobResultV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("correlation", &R::correlation)
                            .required("status", &R::status)
                            .nullable("reviewer_output", &R::reviewer_output)
                            .required("tool_transcript", &R::tool_transcript)
                            .required("evidence", &R::evidence)
                            .optional("error", &R::error)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceJobCancelV1>& json_record(std::type_identity<SourceJobCancelV1>) {
  using R = SourceJobCancelV1;
  // Cancel, ack and error records share the header pair followed by one field of their own.
  static const auto d = json::RecordDescriptor<R>("SourceJobCancelV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("reason", &R::reason)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceJobAckV1>& json_record(std::type_identity<SourceJobAckV1>) {
  using R = SourceJobAckV1;
  static const auto d = json::RecordDescriptor<R>("SourceJobAckV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("ack", &R::ack)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceJobErrorV1>& json_record(std::type_identity<SourceJobErrorV1>) {
  using R = SourceJobErrorV1;
  static const auto d = json::RecordDescriptor<R>("SourceJobErrorV1")
                            .required("protocol_version", &R::protocol_version)
                            .required("job_id", &R::job_id)
                            .required("error", &R::error)
                            .refuse_unknown_keys();
  return d;
}

namespace {

// Every job record opens with these two fields, checked first and in this order.
Status validate_job_header(std::uint32_t protocol_version, std::string_view job_id) {
  // Checked first, so a record of another version reports its version rather than a field error.
  ORVEL_TRY(check_protocol_version(protocol_version));
  // The same limit of 64 is passed for `client_id` and `turn_id`.
  ORVEL_TRY(check_identifier("job_id", job_id, 64));
  return {};
}

}  // namespace

const json::TaggedDescriptor<SourceJobFrameV1>& json_tagged(std::type_identity<SourceJobFrameV1>) {
  // Each key is read by index from `kJobFrameKinds`, so the wire names live in one array; swapping
  // two entries there would swap which record each key decodes to.
  static const auto d = json::TaggedDescriptor<SourceJobFrameV1>::external("SourceJobFrameV1")
                            .alternative<SourceJobDispatchV1>(kJobFrameKinds[0])
                            .alternative<SourceJobModelTurnV1>(kJobFrameKinds[1])
                            .alternative<SourceJobModelResponseV1>(kJobFrameKinds[2])
                            .alternative<SourceJobResultV1>(kJobFrameKinds[3])
                            .alternative<SourceJobCancelV1>(kJobFrameKinds[4])
                            .alternative<SourceJobAckV1>(kJobFrameKinds[5])
                            .alternative<SourceJobErrorV1>(kJobFrameKinds[6]);
  return d;
}

// `frame.cc`'s envelope reads the job channel only through this function and its writer below.
json::DecodeStatus deserialize_job_frame(json::TextDecoder& in, SourceJobFrameV1& out) {
  return json::Codec<SourceJobFrameV1>::read(in, out);
}

void serialize_job_frame(const SourceJobFrameV1& frame, json::JsonWriter& out) {
  json::Codec<SourceJobFrameV1>::write(out, frame);
}

Status validate_job_frame(const SourceJobFrameV1& frame) {
  // Cancel and ack both fall to the last branch and are told apart by the overloads of
  // `validate_cancel_or_ack`; a new record type without its own branch compiles only if such an
  // overload takes it.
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
  // With 33 capabilities this fails before any envelope is checked.
  if (dispatch.capabilities.empty() || dispatch.capabilities.size() > 32)
    return invalid("capabilities must contain 1..=32 entries");
  for (const SourceCapabilityEnvelopeV1& envelope : dispatch.capabilities) {
    ORVEL_TRY(validate_capability_envelope(envelope));
    // A grant for another client or another attempt must not ride along in
    // this job: the host would be lending one attempt's access to another.
    if (envelope.claims.audience_client_id != dispatch.client_id)
      return invalid("every capability must be addressed to this client_id");
    // The claims must match both the client id and the attempt id of this dispatch; a capability
    // addressed to the right client but bound to another attempt is refused here.
    if (envelope.claims.attempt_id != dispatch.correlation.attempt_id)
      return invalid("every capability must bind this attempt_id");
  }
  return validate_tool_policy(dispatch.tool_policy);
}

Status validate_model_turn(const SourceJobModelTurnV1& turn) {
  ORVEL_TRY(validate_job_header(turn.protocol_version, turn.job_id));
  ORVEL_TRY(check_identifier("turn_id", turn.turn_id, 64));
  // The first message that fails its check ends validation with that message's status.
  if (turn.messages.empty() || turn.messages.size() > 256)
    return invalid("messages must contain 1..=256 entries");
  for (const SourceJobMessageV1& message : turn.messages) ORVEL_TRY(validate_job_message(message));
  return {};
}

Status validate_model_response(const SourceJobModelResponseV1& response) {
  ORVEL_TRY(validate_job_header(response.protocol_version, response.job_id));
  ORVEL_TRY(check_identifier("turn_id", response.turn_id, 64));
  // `size()` counts bytes, not characters, so 98304 bytes (96 KiB) of multibyte text holds fewer
  // characters.
  if (response.text.size() > 98304) return invalid("text must be at most 98304 bytes");
  if (response.tool_calls.size() > 8) return invalid("tool_calls must contain at most 8 entries");
  // The views point into `response`'s strings and are valid only while `response` lives; they
  // exist only to feed `check_distinct`.
  std::vector<std::string_view> call_ids;
  call_ids.reserve(response.tool_calls.size());
  for (const SourceToolCallV1& call : response.tool_calls) {
    ORVEL_TRY(validate_tool_call(call));
    call_ids.push_back(call.call_id);
  }
  ORVEL_TRY(check_distinct("tool_calls", call_ids));
  const bool has_calls = !response.tool_calls.empty();
  // A `tool_use` stop and a non-empty `tool_calls` must come together: `end_turn` with one call is
  // refused, and so is `tool_use` with none.
  if (response.stop == SourceJobStopV1::tool_use && !has_calls)
    return invalid("a tool_use stop must carry tool_calls");
  if (response.stop != SourceJobStopV1::tool_use && has_calls)
    return invalid("only a tool_use stop may carry tool_calls");
  return {};
}

// Order of checks: header, correlation, transcript size and entries, evidence size, each record,
// distinct evidence ids, the error's own rules, and then the status against the error.
Status validate_job_result(const SourceJobResultV1& result) {
  ORVEL_TRY(validate_job_header(result.protocol_version, result.job_id));
  ORVEL_TRY(validate_job_correlation(result.correlation));
  if (result.tool_transcript.size() > 1000)
    return invalid("tool_transcript must contain at most 1000 entries");
  for (const SourceToolTranscriptEntryV1& entry : result.tool_transcript)
    ORVEL_TRY(validate_transcript_entry(entry));
  if (result.evidence.size() > 1000) return invalid("evidence must contain at most 1000 entries");
  // Like the call ids, these views borrow from `result` and are used only for the duplicate check.
  std::vector<std::string_view> evidence_ids;
  evidence_ids.reserve(result.evidence.size());
  for (const SourceEvidenceRecordV1& record : result.evidence) {
    ORVEL_TRY(validate_evidence_record(record));
    evidence_ids.push_back(record.evidence_id);
  }
  ORVEL_TRY(check_distinct("evidence", evidence_ids));
  if (result.error) ORVEL_TRY(validate_source_error(*result.error));
  // Only `completed` and `failed` constrain the error; a `cancelled` result passes with or without
  // one.
  if (result.status == SourceJobStatusV1::completed && result.error)
    return invalid("a completed job must not carry an error");
  if (result.status == SourceJobStatusV1::failed && !result.error)
    return invalid("a failed job must carry an error");
  return {};
}

// A cancel is checked only for its header; decoding has already limited `reason` to the three
// known values.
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
