#include "lib/plexa-protocol/source/job.h"

#include "lib/plexa-protocol/source/tagged.h"

namespace orvel::plexa::source {

json::DecodeStatus deserialize_job_frame(json::TextDecoder& in, SourceJobFrameV1& out) {
  return read_tagged(in, kJobFrameKinds, [&](std::size_t kind) {
    out.kind = kind;
    return in.skip_value();
  });
}

void serialize_job_frame(const SourceJobFrameV1& frame, json::JsonWriter& out) {
  begin_tagged(out, kJobFrameKinds[frame.kind]);
  out.begin_object();
  out.end_object();
  out.end_object();
}

Status validate_job_frame(const SourceJobFrameV1&) { return {}; }

}  // namespace orvel::plexa::source
