#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json/codec.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/record.h"
#include "lib/base/json/text_decoder.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-protocol/source/tool.h"

namespace orvel::json {
template <class V>
class TaggedDescriptor;
}  // namespace orvel::json

/// The job channel: everything that belongs to one job, from the host's
/// dispatch through the model conversation to the client's result, and the
/// acknowledgements and cancellation around it.
namespace orvel::plexa::source {

enum class SourceJobStopV1 : std::uint8_t { end_turn, tool_use, length };
enum class SourceJobStatusV1 : std::uint8_t { completed, cancelled, failed };
enum class SourceJobAckStatusV1 : std::uint8_t { dispatched, cancelled, cleanup_complete };
enum class SourceJobCancelReasonV1 : std::uint8_t { quorum_cancelled, run_terminated, client_shutdown };

/// The host offers a job: the attempt it serves and the signed grants for it.
struct SourceJobDispatchV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  std::string client_id;
  SourceJobCorrelationV1 correlation;
  std::vector<SourceCapabilityEnvelopeV1> capabilities;
  SourceToolPolicyV1 tool_policy;

  bool operator==(const SourceJobDispatchV1&) const = default;
};

/// The client asks the host's model for its next answer.
struct SourceJobModelTurnV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  std::string turn_id;
  std::vector<SourceJobMessageV1> messages;

  bool operator==(const SourceJobModelTurnV1&) const = default;
};

/// The model's answer to one turn, with the calls it wants run.
struct SourceJobModelResponseV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  std::string turn_id;
  std::string text;
  SourceJobStopV1 stop = SourceJobStopV1::end_turn;
  std::vector<SourceToolCallV1> tool_calls;

  bool operator==(const SourceJobModelResponseV1&) const = default;
};

/// How a job ended, with every call it made and the evidence gathered.
struct SourceJobResultV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  SourceJobCorrelationV1 correlation;
  SourceJobStatusV1 status = SourceJobStatusV1::completed;
  /// Any JSON value but null, kept as its text and written back unchanged.
  std::optional<json::RawJson> reviewer_output;
  std::vector<SourceToolTranscriptEntryV1> tool_transcript;
  std::vector<SourceEvidenceRecordV1> evidence;
  std::optional<SourceErrorV1> error;

  bool operator==(const SourceJobResultV1&) const = default;
};

struct SourceJobCancelV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  SourceJobCancelReasonV1 reason = SourceJobCancelReasonV1::quorum_cancelled;

  bool operator==(const SourceJobCancelV1&) const = default;
};

struct SourceJobAckV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  SourceJobAckStatusV1 ack = SourceJobAckStatusV1::dispatched;

  bool operator==(const SourceJobAckV1&) const = default;
};

/// Ends a job with a protocol error in place of a result.
struct SourceJobErrorV1 {
  std::uint32_t protocol_version = 1;
  std::string job_id;
  SourceErrorV1 error;

  bool operator==(const SourceJobErrorV1&) const = default;
};

/// One job frame; the alternatives stand in the order of the kind keys.
using SourceJobFrameV1 =
    std::variant<SourceJobDispatchV1, SourceJobModelTurnV1, SourceJobModelResponseV1, SourceJobResultV1,
                 SourceJobCancelV1, SourceJobAckV1, SourceJobErrorV1>;

// Names of the enumerated values, and the readers and writers of the seven
// records: keys in any order, unknown and repeated keys refused, positional
// form accepted.
const json::EnumDescriptor<SourceJobStopV1>& json_enum(std::type_identity<SourceJobStopV1>);
const json::EnumDescriptor<SourceJobStatusV1>& json_enum(std::type_identity<SourceJobStatusV1>);
const json::EnumDescriptor<SourceJobAckStatusV1>& json_enum(std::type_identity<SourceJobAckStatusV1>);
const json::EnumDescriptor<SourceJobCancelReasonV1>& json_enum(std::type_identity<SourceJobCancelReasonV1>);
const json::RecordDescriptor<SourceJobDispatchV1>& json_record(std::type_identity<SourceJobDispatchV1>);
const json::RecordDescriptor<SourceJobModelTurnV1>& json_record(std::type_identity<SourceJobModelTurnV1>);
const json::RecordDescriptor<SourceJobModelResponseV1>& json_record(std::type_identity<SourceJobModelResponseV1>);
const json::RecordDescriptor<SourceJobResultV1>& json_record(std::type_identity<SourceJobResultV1>);
const json::RecordDescriptor<SourceJobCancelV1>& json_record(std::type_identity<SourceJobCancelV1>);
const json::RecordDescriptor<SourceJobAckV1>& json_record(std::type_identity<SourceJobAckV1>);
const json::RecordDescriptor<SourceJobErrorV1>& json_record(std::type_identity<SourceJobErrorV1>);

/// The kind key of each alternative, in variant order (the order in which
/// an unknown-kind error lists them).
inline constexpr std::array<std::string_view, 7> kJobFrameKinds = {
    "dispatch", "model_turn", "model_response", "result", "cancel", "ack", "error",
};

/// The kinds as a one-key choice: the key alone picks the record.
const json::TaggedDescriptor<SourceJobFrameV1>& json_tagged(std::type_identity<SourceJobFrameV1>);

/// Reads the value of the "job" key: `{"<kind>":<record>}`. Shapes and types
/// only; the value rules are the validators'.
json::DecodeStatus deserialize_job_frame(json::TextDecoder& in, SourceJobFrameV1& out);
/// Writes `{"<kind>":<record>}`; the envelope wraps it in the "job" key.
void serialize_job_frame(const SourceJobFrameV1& frame, json::JsonWriter& out);

Status validate_job_frame(const SourceJobFrameV1& frame);
Status validate_job_dispatch(const SourceJobDispatchV1& dispatch);
Status validate_model_turn(const SourceJobModelTurnV1& turn);
Status validate_model_response(const SourceJobModelResponseV1& response);
/// Also run on a finished job's result before the frame is built: a result
/// that fails is replaced by an error frame.
Status validate_job_result(const SourceJobResultV1& result);
/// Cancel and ack carry nothing to check beyond the common fields.
Status validate_cancel_or_ack(const SourceJobCancelV1& cancel);
Status validate_cancel_or_ack(const SourceJobAckV1& ack);
Status validate_job_error(const SourceJobErrorV1& error);

}  // namespace orvel::plexa::source
