#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "lib/base/async/channel.h"
#include "lib/plexa-protocol/source/job.h"
#include "src/tamsy/connect/encoded_frame.h"
#include "src/tamsy/connect/progress.h"

/// The two channels between the session loop and a job task: the job's
/// inbox of host frames, and the session's outbound channel of frames to
/// send and lines to print.
namespace orvel::tamsy {

/// The host cancelled the job.
struct JobCancelled {};

/// What the session loop forwards to a job.
using JobInboxItem = std::variant<plexa::source::SourceJobModelResponseV1, JobCancelled>;
using JobInbox = async::Receiver<JobInboxItem>;

/// Tells the routes of the session loop apart: a second dispatch under a
/// job id gets a new route, and only frames of the route's own job may
/// remove it.
using RouteId = std::uint64_t;

/// A frame for the session loop to send, with the route of the job that
/// sends it.
struct JobFrame {
  RouteId route = 0;
  plexa::source::SourceJobFrameV1 frame;
  /// The frame's text when the job encoded it already (a turn, which the job
  /// measures against the frame limit): sent as it is.
  std::optional<EncodedFrame> encoded;
};

using JobOutput = std::variant<JobFrame, JobProgress>;

/// A job's sending end of the outbound channel, which stamps every frame
/// with the job's route.
class JobOutbox {
 public:
  JobOutbox(async::Sender<JobOutput> sender, RouteId route) : sender_(std::move(sender)), route_(route) {}

  /// False once the session loop is gone; the job goes on to its end
  /// regardless, so that its run is still removed.
  bool send(plexa::source::SourceJobFrameV1 frame) const {
    return sender_.send(JobFrame{route_, std::move(frame), std::nullopt});
  }
  /// `encoded` is `frame`'s own text.
  bool send(plexa::source::SourceJobFrameV1 frame, EncodedFrame encoded) const {
    return sender_.send(JobFrame{route_, std::move(frame), std::move(encoded)});
  }
  bool send(JobProgress progress) const { return sender_.send(std::move(progress)); }

 private:
  async::Sender<JobOutput> sender_;
  RouteId route_;
};

}  // namespace orvel::tamsy
