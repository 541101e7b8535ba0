#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/base/async/channel.h"
#include "lib/base/async/ctrl_c.h"
#include "lib/base/error.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "src/program/output.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/job_channels.h"
#include "src/tamsy/connect/transport.h"

/// The session loop of `tamsy connect`: the only reader and writer of the
/// session's socket once the host has accepted. It sends heartbeats, routes
/// the host's job frames to job tasks, sends what they produce, prints their
/// lines, and ends on Ctrl-C, on the host's close or on an error.
namespace orvel::tamsy {

/// The last line after Ctrl-C, whichever step it stopped.
inline constexpr std::string_view kStoppedLine = "stopped. Nothing is left running.\n";
/// The last line after the host closed the session.
inline constexpr std::string_view kHostClosedLine = "the Tamsy host closed the session.\n";

/// How a session ended that did not fail. Its line is said only once what
/// the end left running has stopped, as the command's last.
enum class SessionEnd {
  /// Ctrl-C: every run cancelled, the host told (if it still reads).
  stopped,
  /// The host closed the session.
  host_closed,
};

/// When a stop that Ctrl-C began must be over, waits and sends included: one
/// close bound after the first Ctrl-C arrived, however long the command took
/// to act on it.
std::chrono::steady_clock::time_point stop_deadline(const async::CtrlCListener& ctrl_c);

/// What the session loop is started with.
struct SessionHandle {
  std::string client_id;
  std::chrono::seconds heartbeat_interval{30};
  std::shared_ptr<source_client::WorkerPool> pool;
  std::shared_ptr<const ConnectSession> session;
};

/// A job's inbox as the loop holds it, with the route the job was given.
struct JobRoute {
  RouteId id = 0;
  async::Sender<JobInboxItem> inbox;
};

/// The running jobs' inboxes by job id.
using JobRoutes = std::unordered_map<std::string, JobRoute>;

/// What the socket's reader hands over: a frame, the end of the session,
/// or the failure that ended the reading.
using HostRead = Result<std::optional<plexa::source::SourceFrameV1>>;

/// Starts the socket's only reader, from the hello's answer to the end:
/// a pending read is never given up halfway, so whoever waits on the host
/// waits on what it hands over, and may stop waiting at any time.
async::Receiver<HostRead> start_reading_host(const boost::asio::any_io_executor& executor, SessionSocket& socket);

/// Serves the session until it ends: how, after Ctrl-C or the host's close;
/// else the error that ended it. `host_frames` comes from the socket's
/// reader; `outbound` is the receiving side of the channel whose sender
/// `to_loop` job tasks get copies of.
boost::asio::awaitable<Result<SessionEnd>> run_session(Output& out, const SessionHandle& handle, SessionSocket& socket,
                                                       async::Receiver<HostRead> host_frames,
                                                       async::Sender<JobOutput> to_loop,
                                                       async::Receiver<JobOutput> outbound,
                                                       async::CtrlCListener& ctrl_c);

/// Handles one frame from the host: a dispatch starts a job task with a new
/// route; a model response goes to its job's inbox; a cancel cancels the
/// run and closes its inbox; anything else is ignored.
/// Job tasks start on `executor`; routes are numbered after `last_route`.
void route_host_frame(const boost::asio::any_io_executor& executor, const SessionHandle& handle,
                      plexa::source::SourceFrameV1 frame, JobRoutes& routes, RouteId& last_route,
                      const async::Sender<JobOutput>& to_loop);

/// Removes the route of the job that sends its result or error, but only
/// while the route is still that job's: a later dispatch under the same id
/// keeps its own.
void forget_finished_job(JobRoutes& routes, const JobFrame& frame);

/// The client heartbeat, dated now by the system clock.
plexa::source::SourceSessionHeartbeatV1 heartbeat_frame(const SessionHandle& handle);

Error ctrl_c_error(const Error& cause);
Error untrusted_session_error(std::string_view cause);

}  // namespace orvel::tamsy
