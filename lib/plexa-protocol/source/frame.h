#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-protocol/source/session.h"

/// One frame of the source session: one JSON text per WebSocket message,
/// naming its channel and then its kind, each by a single key.
namespace orvel::plexa::source {

/// Alternatives in wire order: session, job.
using SourceFrameV1 = std::variant<SourceSessionFrameV1, SourceJobFrameV1>;

/// Compact JSON: `{"session":{"<kind>":<record>}}` or `{"job":{…}}`.
std::string encode_frame(const SourceFrameV1& frame);
/// `{"job":{…}}`, without first copying the job frame into a `SourceFrameV1`.
std::string encode_job_frame(const SourceJobFrameV1& frame);

/// The whole frame or the reader's one decoding error (its text, with the
/// position). Shapes and types only: the value rules are `validate_frame`'s.
Result<SourceFrameV1> decode_frame(std::string_view text);

/// By channel and kind, to the validator of that kind; its text unchanged.
Status validate_frame(const SourceFrameV1& frame);

}  // namespace orvel::plexa::source
