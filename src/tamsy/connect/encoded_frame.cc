/*
 * Turns a frame into text the session may send: validated, encoded, then refused if the encoded
 * text exceeds the session frame limit. Job frames take the job validator and encoder, other
 * frames the general ones, and both end in the same size check.
 */
#include "src/tamsy/connect/encoded_frame.h"

#include "src/tamsy/connect/frame_limit.h"

namespace orvel::tamsy {

namespace source = plexa::source;

namespace {

Error malformed(const Status& valid) { return Error("refusing to send a malformed frame: " + valid.error().message()); }

}  // namespace

Result<EncodedFrame> EncodedFrame::within_limit(std::string text) {
  // Measured on the encoded bytes; text of exactly kSessionFrameLimit still passes.
  if (text.size() > kSessionFrameLimit) return Error(std::string(kFrameOverLimitText));
  return EncodedFrame(std::move(text));
}

Result<EncodedFrame> EncodedFrame::of(const source::SourceFrameV1& frame) {
  // A job frame goes to of_job, so validate_frame is never run on it.
  if (const auto* job = std::get_if<source::SourceJobFrameV1>(&frame)) return of_job(*job);
  if (Status valid = source::validate_frame(frame); !valid) return malformed(valid);
  return within_limit(source::encode_frame(frame));
}

Result<EncodedFrame> EncodedFrame::of_job(const source::SourceJobFrameV1& frame) {
  if (Status valid = source::validate_job_frame(frame); !valid) return malformed(valid);
  return within_limit(source::encode_job_frame(frame));
}

}  // namespace orvel::tamsy
