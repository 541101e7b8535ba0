#include "src/tamsy/connect/driver.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/async/reported_task.h"
#include "lib/base/async/runtime.h"
#include "lib/base/freed_memory.h"
#include "lib/base/overloaded.h"
#include "lib/plexa-source-client/git/git_repository_pool.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "src/tamsy/connect/job.h"
#include "src/tamsy/connect/progress.h"

namespace orvel::tamsy {

namespace asio = boost::asio;
namespace source = plexa::source;

namespace {

// The socket's only reader. It is never cancelled: giving up a Beast read
// halfway closes the stream, and a frame already taken off the connection
// would be lost. It stops after the end or a failure, or once its receiver
// is gone; the socket outlives the session, so it is still there when a
// read that was pending then completes.
asio::awaitable<void> read_host_frames(SessionSocket& socket, async::Sender<HostRead> to_loop) {
  for (;;) {
    HostRead read = co_await socket.receive_frame();
    const bool last = !read || !*read;
    if (!to_loop.send(std::move(read)) || last) co_return;
  }
}

// Waits for the reader's end or failure, at most one close bound from the
// connection's first failure (the failed write holds its failure until the
// read side has spoken, so most often the reader has already ended). Then
// the host's close, read by now, decides; else the reader's own failure,
// which names what happened to the connection, comes before the send's.
asio::awaitable<Result<SessionEnd>> hear_out_host(SessionSocket& socket, async::Receiver<HostRead>& host_frames,
                                                  const asio::any_io_executor& executor, Error failure) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer grace(executor, socket.failed_at().value_or(std::chrono::steady_clock::now()) + kCloseBound);
  std::optional<Error> read_failure;
  while (socket.state() == SessionSocket::State::broken) {
    std::variant<async::Received<HostRead>, std::monostate> next =
        co_await (host_frames.recv() || grace.async_wait(asio::use_awaitable));
    if (next.index() == 1) break;
    std::optional<HostRead> read = std::get<0>(std::move(next));
    // The reader stops after the end or a failure. Frames the host sent
    // before either go unserved: the session is over.
    if (!read) break;
    if (!*read) {
      read_failure = std::move(*read).error();
      break;
    }
    if (!**read) break;
  }
  if (socket.state() == SessionSocket::State::closed_by_host) co_return SessionEnd::host_closed;
  if (read_failure) co_return std::move(*read_failure);
  co_return failure;
}

// A send fails once the connection stops carrying messages, and the host
// closing the session is one reason why: the read that takes the host's
// close answers it and fails every send from then on, and reports the close
// only after its handshake. So a send that failed on a connection no longer
// open does not decide the outcome before the reader has said what the host
// sent: its close, read already or still on the way, ends the session as
// the host's close; anything else leaves the send's failure standing, as
// does a send refused before anything left (the connection still open).
asio::awaitable<Result<SessionEnd>> outcome_of_failed_send(SessionSocket& socket,
                                                           async::Receiver<HostRead>& host_frames,
                                                           const asio::any_io_executor& executor, Error failure) {
  switch (socket.state()) {
    case SessionSocket::State::open:
      break;
    case SessionSocket::State::closed_by_host:
      return async::ready(Result<SessionEnd>(SessionEnd::host_closed));
    case SessionSocket::State::broken:
      return hear_out_host(socket, host_frames, executor, std::move(failure));
  }
  return async::ready(Result<SessionEnd>(std::move(failure)));
}

// Jobs may end many times a second; each return of freed memory walks the
// whole heap.
constexpr std::chrono::seconds kReturnFreedMemoryEvery{1};

bool ends_job(const source::SourceJobFrameV1& frame) {
  return std::holds_alternative<source::SourceJobResultV1>(frame) ||
         std::holds_alternative<source::SourceJobErrorV1>(frame);
}

const std::string& job_id_of(const source::SourceJobFrameV1& frame) {
  return std::visit([](const auto& record) -> const std::string& { return record.job_id; }, frame);
}

bool host_closed_first(const SessionSocket& socket, const async::CtrlCListener& ctrl_c) {
  const std::optional<std::chrono::steady_clock::time_point> closed = socket.host_closed_at();
  const std::optional<std::chrono::steady_clock::time_point> pressed = ctrl_c.first_arrival();
  return closed && (!pressed || *closed <= *pressed);
}

Status outcome_of(std::optional<Status> sent) {
  // Only a task destroyed unfinished sends nothing, and that takes the
  // runtime's end.
  if (!sent) return Error("the send was dropped unfinished").context("send on the source session");
  return std::move(*sent);
}

}  // namespace

async::Receiver<HostRead> start_reading_host(const asio::any_io_executor& executor, SessionSocket& socket) {
  auto [to_session, host_frames] = async::unbounded_channel<HostRead>();
  async::spawn(executor, read_host_frames(socket, std::move(to_session)));
  return std::move(host_frames);
}

std::chrono::steady_clock::time_point stop_deadline(const async::CtrlCListener& ctrl_c) {
  return ctrl_c.first_arrival().value_or(std::chrono::steady_clock::now()) + kCloseBound;
}

Error ctrl_c_error(const Error& cause) { return Error("cannot handle Ctrl-C: " + cause.message()); }

Error untrusted_session_error(std::string_view cause) {
  return Error("this session cannot be trusted: " + std::string(cause));
}

source::SourceSessionHeartbeatV1 heartbeat_frame(const SessionHandle& handle) {
  source::SourceSessionHeartbeatV1 beat;
  beat.origin = source::SourceHeartbeatOriginV1::client;
  beat.client_id = handle.client_id;
  beat.sent_at = source_client::format_rfc3339_seconds(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  const std::size_t runs = source_client::registered_run_count(*handle.pool);
  beat.active_jobs = static_cast<std::uint32_t>(
      std::min<std::size_t>(runs, std::numeric_limits<std::uint32_t>::max()));
  return beat;
}

void forget_finished_job(JobRoutes& routes, const JobFrame& frame) {
  if (!ends_job(frame.frame)) return;
  auto route = routes.find(job_id_of(frame.frame));
  if (route != routes.end() && route->second.id == frame.route) routes.erase(route);
}

void route_host_frame(const asio::any_io_executor& executor, const SessionHandle& handle,
                      source::SourceFrameV1 frame, JobRoutes& routes, RouteId& last_route,
                      const async::Sender<JobOutput>& to_loop) {
  // The host's session frames (its heartbeats among them) ask nothing of us.
  auto* job_frame = std::get_if<source::SourceJobFrameV1>(&frame);
  if (!job_frame) return;
  std::visit(Overloaded{
                 [&](source::SourceJobDispatchV1& dispatch) {
                   auto [inbox_sender, inbox] = async::unbounded_channel<JobInboxItem>();
                   const RouteId route = ++last_route;
                   // Replacing the route drops the earlier sender, which
                   // closes the earlier job's inbox.
                   routes.insert_or_assign(dispatch.job_id, JobRoute{route, std::move(inbox_sender)});
                   async::spawn(executor, run_job(handle.pool, handle.session, std::move(dispatch),
                                                  JobOutbox(to_loop, route), std::move(inbox)));
                 },
                 [&](source::SourceJobModelResponseV1& response) {
                   auto route = routes.find(response.job_id);
                   if (route != routes.end()) route->second.inbox.send(std::move(response));
                 },
                 [&](source::SourceJobCancelV1& cancel) {
                   source_client::cancel_run(*handle.pool, cancel.job_id);
                   auto route = routes.find(cancel.job_id);
                   if (route == routes.end()) return;
                   route->second.inbox.send(JobCancelled{});
                   routes.erase(route);
                 },
                 [](auto&) {},
             },
             *job_frame);
}

// The loop's state and its inline coroutine stay out of the anonymous namespace.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct SessionLoop {
  SessionLoop(Output& out, const SessionHandle& handle, SessionSocket& socket, async::Receiver<HostRead> host_frames,
              async::Sender<JobOutput> to_loop, async::Receiver<JobOutput> outbound, async::CtrlCListener& ctrl_c)
      : out(out), handle(handle), socket(socket), host_frames(std::move(host_frames)), to_loop(std::move(to_loop)),
        outbound(std::move(outbound)), ctrl_c(ctrl_c) {}

  Output& out;
  const SessionHandle& handle;
  SessionSocket& socket;
  async::Receiver<HostRead> host_frames;
  async::Sender<JobOutput> to_loop;
  async::Receiver<JobOutput> outbound;
  async::CtrlCListener& ctrl_c;
  JobRoutes routes;
  RouteId last_route = 0;
  // Set when a Ctrl-C is first seen: by then the stop is over, the host
  // told or not.
  std::optional<std::chrono::steady_clock::time_point> stop_by;
  // A send outlived the stop's bound and the socket was shut under it.
  bool cut_off = false;
};

// A send ends once the host has taken the frame, and a host that reads
// nothing never takes it. So a Ctrl-C that comes during a send waits for it
// at most the close bound, and the stop's own sends share that bound; past
// it the socket is shut, which fails the send, and the stop goes on without
// the host. The send runs as a task of its own: a Beast write given up
// halfway would leave the stream unusable.
inline asio::awaitable<Status> send_within_stop(SessionLoop& s, asio::awaitable<Status> send) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  async::Receiver<Status> sent = async::spawn_reporting(executor, std::move(send));
  if (!s.stop_by) {
    // Whatever the Ctrl-C wait took goes back when the result is dropped.
    std::variant<async::Received<Status>, std::monostate> first = co_await (sent.recv() || s.ctrl_c.delivered());
    if (first.index() == 0) co_return outcome_of(std::get<0>(std::move(first)));
    s.stop_by = stop_deadline(s.ctrl_c);
  }
  asio::steady_timer bound(executor, *s.stop_by);
  std::variant<async::Received<Status>, std::monostate> in_time =
      co_await (sent.recv() || bound.async_wait(asio::use_awaitable));
  if (in_time.index() == 0) co_return outcome_of(std::get<0>(std::move(in_time)));
  s.socket.shut();
  s.cut_off = true;
  co_return outcome_of(co_await sent.recv());
}

inline asio::awaitable<Result<SessionEnd>> send_cancels(SessionLoop& s, std::vector<std::string> job_ids) {
  for (std::string& job_id : job_ids) {
    // Once the socket is shut nothing more reaches the host.
    if (s.cut_off) break;
    source::SourceJobCancelV1 cancel;
    cancel.job_id = std::move(job_id);
    cancel.reason = source::SourceJobCancelReasonV1::client_shutdown;
    // The host learns of the others even when one cannot be sent.
    (void)co_await send_within_stop(s, s.socket.send_frame(source::SourceJobFrameV1(std::move(cancel))));
  }
  co_return SessionEnd::stopped;
}

// Every run's token first, so that calls stop while the host is told.
inline asio::awaitable<Result<SessionEnd>> shut_down(SessionLoop& s) {
  // The stop is decided: what the repositories hold goes with the process.
  source_client::GitRepositoryPool::leave_open_until_exit();
  source_client::cancel_all_runs(*s.handle.pool);
  if (!s.stop_by) s.stop_by = stop_deadline(s.ctrl_c);
  if (s.routes.empty() || s.cut_off) return async::ready(Result<SessionEnd>(SessionEnd::stopped));
  std::vector<std::string> job_ids;
  for (const auto& [job_id, route] : s.routes) job_ids.push_back(job_id);
  return send_cancels(s, std::move(job_ids));
}

// A send that fails ends the session, unless the stop's bound cut it off:
// then the Ctrl-C decides.
inline asio::awaitable<Result<SessionEnd>> after_failed_send(SessionLoop& s, async::Receiver<HostRead>& host_frames,
                                                             const asio::any_io_executor& executor, Error failure) {
  if (s.cut_off) return shut_down(s);
  return outcome_of_failed_send(s.socket, host_frames, executor, std::move(failure));
}

inline asio::awaitable<Result<SessionEnd>> serve_session(std::unique_ptr<SessionLoop> loop) {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  SessionLoop& s = *loop;
  async::Receiver<HostRead>& host_frames = s.host_frames;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  asio::steady_timer timer(executor);
  Clock::time_point next_beat = Clock::now() + s.handle.heartbeat_interval;

  for (;;) {
    if (s.ctrl_c.try_next()) {
      // The host's close, read before the Ctrl-C came, ended the session
      // first, though its handshake may still be under way.
      if (host_closed_first(s.socket, s.ctrl_c)) co_return SessionEnd::host_closed;
      co_return co_await shut_down(s);
    }

    if (Clock::now() >= next_beat) {
      asio::awaitable<Status> send = s.socket.send_frame(source::SourceSessionFrameV1(heartbeat_frame(s.handle)));
      if (Status sent = co_await send_within_stop(s, std::move(send)); !sent)
        co_return co_await after_failed_send(s, host_frames, executor, std::move(sent).error());
      // A late beat is not made up for: the next comes a full period later.
      next_beat = Clock::now() + s.handle.heartbeat_interval;
      // What jobs freed since the last return, when one went untold.
      return_freed_memory_at_most_every(kReturnFreedMemoryEvery);
      continue;
    }

    if (std::optional<JobOutput> item = s.outbound.try_recv()) {
      if (auto* progress = std::get_if<JobProgress>(&*item)) {
        if (Status written = write_job_progress(s.out, *progress); !written) co_return std::move(written).error();
        continue;
      }
      JobFrame& job_frame = std::get<JobFrame>(*item);
      forget_finished_job(s.routes, job_frame);
      const bool job_ended = ends_job(job_frame.frame);
      asio::awaitable<Status> send = job_frame.encoded
                                         ? s.socket.send_encoded(std::move(*job_frame.encoded))
                                         : s.socket.send_frame(source::SourceFrameV1(std::move(job_frame.frame)));
      if (Status sent = co_await send_within_stop(s, std::move(send)); !sent)
        co_return co_await after_failed_send(s, host_frames, executor, std::move(sent).error());
      // The job's task has ended by its last frame, and what it held is
      // freed: the system gets it back while other jobs run on.
      if (job_ended) return_freed_memory_at_most_every(kReturnFreedMemoryEvery);
      continue;
    }

    if (std::optional<HostRead> host_read = host_frames.try_recv()) {
      HostRead& read = *host_read;
      if (!read) co_return std::move(read).error();
      if (!*read) co_return SessionEnd::host_closed;
      route_host_frame(executor, s.handle, std::move(**read), s.routes, s.last_route, s.to_loop);
      continue;
    }

    // Only wakes the loop: every source is served on the loop's own turn,
    // in order. Whatever a branch took goes back when the result is dropped
    // (see `Received`); the Ctrl-C wait takes nothing.
    timer.expires_at(next_beat);
    (void)co_await (s.ctrl_c.delivered() || timer.async_wait(asio::use_awaitable) || s.outbound.recv() ||
                    host_frames.recv());
  }
}

// Not a coroutine itself: it only puts the loop's state on the heap.
asio::awaitable<Result<SessionEnd>> run_session(Output& out, const SessionHandle& handle, SessionSocket& socket,
                                                async::Receiver<HostRead> host_frames,
                                                async::Sender<JobOutput> to_loop,
                                                async::Receiver<JobOutput> outbound, async::CtrlCListener& ctrl_c) {
  return serve_session(std::make_unique<SessionLoop>(out, handle, socket, std::move(host_frames), std::move(to_loop),
                                                     std::move(outbound), ctrl_c));
}

}  // namespace orvel::tamsy
