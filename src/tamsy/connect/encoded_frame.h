#pragma once

#include <string>
#include <utility>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/frame.h"

namespace orvel::tamsy {

/// A frame the session can send: valid, encoded, and within the frame limit.
/// It is made once, by whoever must first know whether a frame can go (a job
/// measuring its next turn), and the session sends its text as it is, so
/// that a large frame is neither checked nor encoded a second time.
class EncodedFrame {
 public:
  /// The frame's text, or why the session refuses to send it: "refusing to
  /// send a malformed frame: {reason}", or `kFrameOverLimitText`.
  static Result<EncodedFrame> of(const plexa::source::SourceFrameV1& frame);
  /// The same for a job frame, without first copying it into a
  /// `SourceFrameV1`.
  static Result<EncodedFrame> of_job(const plexa::source::SourceJobFrameV1& frame);

  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  explicit EncodedFrame(std::string text) : text_(std::move(text)) {}
  static Result<EncodedFrame> within_limit(std::string text);

  std::string text_;
};

}  // namespace orvel::tamsy
