#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/text_decoder.h"

/// The job channel: everything that belongs to one job, from the host's
/// dispatch to the client's result.
///
/// This is the envelope's side of the channel only: the kind keys and the
/// three functions that the frame envelope calls. The job records replace
/// `SourceJobFrameV1` below with the variant of the seven kinds and keep
/// these three signatures.
namespace orvel::plexa::source {

inline constexpr std::array<std::string_view, 7> kJobFrameKinds = {
    "dispatch", "model_turn", "model_response", "result", "cancel", "ack", "error",
};

/// Stand-in until the job records exist: only the kind is kept.
struct SourceJobFrameV1 {
  std::size_t kind = 0;
  bool operator==(const SourceJobFrameV1&) const = default;
};

/// Reads the value of the "job" key: `{"<kind>":<record>}`.
json::DecodeStatus deserialize_job_frame(json::TextDecoder& in, SourceJobFrameV1& out);
/// Writes `{"<kind>":<record>}`; the envelope wraps it in the "job" key.
void serialize_job_frame(const SourceJobFrameV1& frame, json::JsonWriter& out);
/// By kind, to the validator of that kind.
Status validate_job_frame(const SourceJobFrameV1& frame);

}  // namespace orvel::plexa::source
