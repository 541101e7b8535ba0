// `orvel tamsy connect`: from the account's sources to an attached session.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/async/channel.h"
#include "lib/base/async/ctrl_c.h"
#include "lib/base/async/detached_blocking.h"
#include "lib/base/async/ready.h"
#include "lib/base/async/reported_task.h"
#include "lib/base/async/runtime.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/git_repository_pool.h"
#include "lib/plexa-source-client/preparation/descriptor_budget.h"
#include "lib/plexa-source-client/preparation/preparation.h"
#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "src/client/response.h"
#include "src/client/root_certificates.h"
#include "src/program/queued_output.h"
#include "src/program/version.h"
#include "src/sys/env.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/connect/driver.h"
#include "src/tamsy/connect/grant_check.h"
#include "src/tamsy/connect/select.h"
#include "src/tamsy/connect/transport.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace asio = boost::asio;
namespace source = plexa::source;
using tamsy::AttachableSource;

namespace {

source::SourceSessionHelloV1 build_hello(std::vector<source::AdvertisedSourceV1> advertised) {
  source::SourceSessionHelloV1 hello;
  hello.client_version = kVersion;
  hello.capabilities = {"source.tools.v1"};
  hello.sources = std::move(advertised);
  return hello;
}

Error cannot_attach_error(const std::string& label, const std::string& message) {
  return Error("cannot attach " + label + ": " + message);
}

Error fingerprinting_stopped_error(const std::string& label, const std::string& task_error) {
  return Error("fingerprinting " + label + " stopped unexpectedly: " + task_error);
}

using Prepared = Expected<source::AdvertisedSourceV1, source_client::ToolRefusal>;

/// Why a fingerprint advertises nothing.
enum class NotAdvertised {
  /// A Ctrl-C stopped the command.
  stopped,
  /// The source cannot be held (no descriptor left); the others are served.
  not_held,
};

/// The advertised record, or why there is none.
using Advertisement = std::variant<source::AdvertisedSourceV1, NotAdvertised>;
using Fingerprint = Result<Advertisement>;

using SteadyTime = std::chrono::steady_clock::time_point;

// One source on the blocking pool, raced against Ctrl-C, which stops the
// preparation at its next check and then the command; `end_by` is set to
// when the command must have ended then.
asio::awaitable<Fingerprint> prepare_or_stop(AttachableSource& attachable, std::string label,
                                             const source_client::SourceClientConfig& config,
                                             std::shared_ptr<const source_client::FileSystem> fs,
                                             async::CtrlCListener& ctrl_c, SteadyTime& end_by, Output& out) {
  using namespace asio::experimental::awaitable_operators;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // What the preparation resolved and holds, read once the work is done.
  auto anchor = std::make_shared<source_client::SourceAnchor>();
  // The work owns copies of all it reads: it may outlive this wait.
  auto work = [entry = attachable.entry, id = attachable.id, fs, stop, anchor,
               max_file = config.max_readable_file_bytes, max_entries = config.max_digest_entries,
               lanes = config.workers] {
    return source_client::prepare_source(entry, id, *fs, max_file, max_entries, [stop] { return stop->load(); },
                                         lanes, anchor.get());
  };
  Result<async::DetachedWork<Prepared>> started = co_await async::spawn_blocking_detached(std::move(work));
  if (!started) co_return fingerprinting_stopped_error(label, started.error().message());

  bool interrupted = false;
  // Ctrl-C first, even when the work has ended too.
  while (!(interrupted = ctrl_c.try_next()) && !started->finished()) co_await (ctrl_c.delivered() || started->wait());
  if (interrupted) {
    stop->store(true);
    end_by = tamsy::stop_deadline(ctrl_c);
    // A preparation stuck in the kernel never looks at the flag: the
    // command ends without it.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    asio::steady_timer bound(executor, end_by);
    (void)co_await (started->wait() || bound.async_wait(asio::use_awaitable));
    if (!started->finished()) co_return Advertisement(NotAdvertised::stopped);
  }

  std::optional<Prepared> prepared;
  try {
    prepared.emplace(started->take());
  } catch (const std::exception& e) {
    co_return fingerprinting_stopped_error(label, e.what());
  }
  if (!*prepared) {
    const source::SourceErrorV1& refusal = prepared->error().error;
    if (interrupted && refusal.code == source::SourceErrorCodeV1::source_client_disconnected)
      co_return Advertisement(NotAdvertised::stopped);
    if (prepared->error().category == source_client::RefusalCategory::CannotHold) {
      if (interrupted) co_return Advertisement(NotAdvertised::stopped);
      // Refused alone: the sources that can be held are served.
      if (Status written = out.write("skipping " + label + " — " + refusal.message + "\n"); !written)
        co_return std::move(written).error();
      co_return Advertisement(NotAdvertised::not_held);
    }
    co_return cannot_attach_error(label, refusal.message);
  }
  if (interrupted) co_return Advertisement(NotAdvertised::stopped);
  // The session serves the folder found now, for as long as it lasts.
  attachable.anchor = std::move(anchor);
  co_return Advertisement(std::move(prepared->value()));
}

asio::awaitable<Fingerprint> fingerprint(AttachableSource& attachable,
                                         const source_client::SourceClientConfig& config,
                                         std::shared_ptr<const source_client::FileSystem> fs,
                                         async::CtrlCListener& ctrl_c, SteadyTime& end_by, Output& out) {
  std::string label = tamsy::attach_label(attachable.id, attachable.name);
  if (Status written = out.write("fingerprinting " + label + "; this reads each file once\n"); !written)
    return async::ready(Fingerprint(std::move(written).error()));
  return prepare_or_stop(attachable, std::move(label), config, std::move(fs), ctrl_c, end_by, out);
}

// The host's answer to the hello: its accept, or the command's error.
Result<source::SourceSessionAcceptV1> read_answer(tamsy::HostRead received) {
  if (!received) return std::move(received).error();
  if (!*received) return Error("the Tamsy host closed the session without answering");
  if (auto* session = std::get_if<source::SourceSessionFrameV1>(&**received)) {
    if (auto* accept = std::get_if<source::SourceSessionAcceptV1>(session)) return std::move(*accept);
    // The reject's own words are the whole error.
    if (auto* reject = std::get_if<source::SourceSessionRejectV1>(session))
      return Error(service_message_text(reject->message));
  }
  return Error("the Tamsy host answered the session with something unexpected");
}

// How long the host may take to answer the sources request or the hello,
// as long as the upgrade's own limit: a host silent that long is not there.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

Error unanswered_error(std::string_view what) {
  return Error("the Tamsy host did not answer " + std::string(what) + " within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count()) + " s");
}

/// How a wait on the host before attach ended.
enum class Waited {
  answered,
  /// Ctrl-C came first: what was pending is given up.
  stopped,
  /// The wait's time limit passed first.
  timed_out,
};

// Waits for what `from` brings into `into`, Ctrl-C first, at most until
// `limit`.
template <class T>
asio::awaitable<Waited> wait_on_host(async::Receiver<T>& from, std::optional<T>& into, async::CtrlCListener& ctrl_c,
                                     std::optional<SteadyTime> limit) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit.value_or(SteadyTime::max()));
  for (;;) {
    if (ctrl_c.try_next()) co_return Waited::stopped;
    if (std::optional<T> got = from.try_recv()) {
      into = std::move(got);
      co_return Waited::answered;
    }
    if (limit && std::chrono::steady_clock::now() >= *limit) co_return Waited::timed_out;
    // Only wakes the wait; whatever the channel's branch took goes back
    // when the result is dropped.
    (void)co_await (ctrl_c.delivered() || from.recv() || timer.async_wait(asio::use_awaitable));
  }
}

/// What the account and this machine know of the sources, or how the wait
/// for them ended.
struct Fetched {
  Waited waited = Waited::answered;
  Result<AccountSources> account = Error("not fetched");
};

// The account's sources, Ctrl-C and the time limit watched.
asio::awaitable<Fetched> fetch_sources(const ApiClient& client, async::CtrlCListener& ctrl_c) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  async::Receiver<Result<ApiResponse>> reply = async::spawn_reporting(executor, get_sources(client));
  std::optional<Result<ApiResponse>> response;
  Fetched fetched;
  fetched.waited = co_await wait_on_host(reply, response, ctrl_c, std::chrono::steady_clock::now() + kAnswerLimit);
  if (fetched.waited == Waited::answered) fetched.account = account_sources_from(std::move(*response));
  co_return fetched;
}

/// The open socket, or how the wait for it ended.
struct Opened {
  Waited waited = Waited::answered;
  std::optional<Result<tamsy::SessionSocket>> socket;
};

// The session's upgrade, Ctrl-C watched; its own time limit ends it.
asio::awaitable<Opened> open_session(std::string url, const std::string& token, async::CtrlCListener& ctrl_c) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  async::Receiver<Result<tamsy::SessionSocket>> opening =
      async::spawn_reporting(executor, tamsy::SessionSocket::open(std::move(url), token, http::kRootCertificates));
  Opened opened;
  opened.waited = co_await wait_on_host(opening, opened.socket, ctrl_c, std::nullopt);
  co_return opened;
}

/// The host's accept, or how the greeting ended otherwise.
struct Greeted {
  Waited waited = Waited::answered;
  Result<source::SourceSessionAcceptV1> accept = Error("not greeted");
};

// The hello and its answer, Ctrl-C watched throughout and the answer within
// its time limit.
inline asio::awaitable<Greeted> greet(tamsy::SessionSocket& socket, async::Receiver<tamsy::HostRead>& host_frames,
                                      std::vector<source::AdvertisedSourceV1> advertised,
                                      async::CtrlCListener& ctrl_c) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  async::Receiver<Status> sending =
      async::spawn_reporting(executor, socket.send_frame(source::SourceSessionFrameV1(build_hello(std::move(advertised)))));
  std::optional<Status> sent;
  Greeted greeted;
  greeted.waited = co_await wait_on_host(sending, sent, ctrl_c, std::nullopt);
  if (greeted.waited != Waited::answered) co_return greeted;
  if (!*sent) {
    greeted.accept = std::move(*sent).error();
    co_return greeted;
  }
  std::optional<tamsy::HostRead> answer;
  greeted.waited =
      co_await wait_on_host(host_frames, answer, ctrl_c, std::chrono::steady_clock::now() + kAnswerLimit);
  if (greeted.waited == Waited::answered) greeted.accept = read_answer(std::move(*answer));
  co_return greeted;
}

/// What the session is served with once the host has accepted.
struct Attached {
  std::optional<std::uint64_t> kb_map;
  source::SourceSessionAcceptV1 accept;
  std::vector<AttachableSource> attachable;
  source_client::SourceClientConfig config;
  source_client::SourcePorts ports;
  std::shared_ptr<tamsy::RunTemporaries> temporaries;
};

// What the Git library may keep open, sized from what the session's limit
// leaves once `held` are held: descriptors are handed out lowest first, so
// the highest one held marks what they take.
void size_git_open_packs(const std::vector<AttachableSource>& held, std::size_t workers) {
  const std::optional<long> limit = source_client::open_file_limit();
  if (!limit) return;
  long held_below = 0;
  bool reads_git = false;
  for (const AttachableSource& source : held) {
    if (!source.anchor) continue;
    if (const std::optional<int> fd = source.anchor->held->descriptor()) held_below = std::max<long>(held_below, *fd + 1);
    if (source.anchor->git_dir) held_below = std::max<long>(held_below, source.anchor->git_dir->descriptor() + 1);
    reads_git = reads_git || source.entry.kind == source::SourceKindV1::git;
  }
  // A session of folders alone never readies the library.
  if (reads_git) source_client::limit_git_open_packs(source_client::open_pack_budget(*limit, held_below, workers));
}

// From the accept to the session's end.
asio::awaitable<Result<tamsy::SessionEnd>> serve(std::unique_ptr<Attached> attached, tamsy::SessionSocket& socket,
                                                 async::Receiver<tamsy::HostRead> host_frames,
                                                 async::CtrlCListener& ctrl_c, Output& out) {
  source::SourceSessionAcceptV1& accept = attached->accept;
  auto keys = source_client::parse_capability_keys(accept.capability_keys);
  if (!keys) co_return tamsy::untrusted_session_error(keys.error().display());
  if (Status written = out.write("attached. Waiting for work — press Ctrl-C to stop.\n"); !written)
    co_return std::move(written).error();

  auto session = std::make_shared<tamsy::ConnectSession>();
  session->kb_map = attached->kb_map;
  session->client_id = accept.client_id;
  session->capability_keys = std::move(keys).value();
  session->config = attached->config;
  session->run_dir = attached->temporaries->run_dir();
  session->temporaries = attached->temporaries;
  session->clock = attached->ports.clock;
  for (AttachableSource& source : attached->attachable) {
    std::string id = source.id;
    session->attached_sources.emplace(std::move(id), std::move(source));
  }

  tamsy::SessionHandle handle;
  handle.client_id = accept.client_id;
  handle.heartbeat_interval = std::chrono::seconds(accept.heartbeat_interval_seconds);
  handle.pool = source_client::new_worker_pool(attached->config, std::move(attached->ports));
  handle.session = std::move(session);
  auto [to_loop, outbound] = async::unbounded_channel<tamsy::JobOutput>();
  Result<tamsy::SessionEnd> ended = co_await tamsy::run_session(out, handle, socket, std::move(host_frames),
                                                                std::move(to_loop), std::move(outbound), ctrl_c);
  // However the session ended, nothing its runs still do can reach the
  // host: their calls stop at their next check, as at a Ctrl-C, instead of
  // holding the end until they are done. The process ends next, and takes
  // what the repositories hold with it: closing each of thousands of
  // alternate directories' backends, handle by handle, held the end.
  source_client::GitRepositoryPool::leave_open_until_exit();
  source_client::cancel_all_runs(*handle.pool);
  co_return ended;
}

// When the waits of a session's end must be over: counted from the Ctrl-C
// or the host's close that began it, else from now.
SteadyTime session_end_deadline(const Result<tamsy::SessionEnd>& ended, const tamsy::SessionSocket& socket,
                                const async::CtrlCListener& ctrl_c) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (!ended) return socket.failed_at().value_or(now) + tamsy::kCloseBound;
  switch (*ended) {
    case tamsy::SessionEnd::stopped:
      return tamsy::stop_deadline(ctrl_c);
    case tamsy::SessionEnd::host_closed:
      break;
  }
  return socket.host_closed_at().value_or(now) + tamsy::kCloseBound;
}

std::string_view end_line(tamsy::SessionEnd ended) {
  return ended == tamsy::SessionEnd::stopped ? tamsy::kStoppedLine : tamsy::kHostClosedLine;
}

// A reader that reads takes the last line at once, even when the waits
// before it used up the bound.
constexpr auto kLastLineGrace = std::chrono::milliseconds(500);

// Ends the process without the runtime's end, which would wait for the
// blocking pool's work however long it takes; exit handlers and destructors
// stay away from what a stuck thread still uses. A second Ctrl-C already
// ending the process has the last word.
[[noreturn]] void end_process(int status) {
  if (!async::CtrlCListener::keep_process_on_repeat())
    for (;;) ::pause();
  std::_Exit(status);
}

// The command's last words, then its end, here unless every line is out and
// no work is left. A second Ctrl-C ends the process before the last line
// goes out, or not at all.
Status say_last(QueuedOutput& out, Result<std::string_view> last, SteadyTime end_by, bool work_ended) {
  const SteadyTime by = std::max(end_by, std::chrono::steady_clock::now() + kLastLineGrace);
  auto claim = [] { return async::CtrlCListener::keep_process_on_repeat(); };
  if (last) {
    if (out.finish(*last, by, claim) && work_ended) return Status();
    // Output that could not be written is the command's failure, unless its
    // reader took what it wanted and went.
    std::optional<Error> failed = out.failure();
    if (!failed || out.reader_gone()) end_process(0);
    last = std::move(*failed);
  } else {
    (void)out.finish("", by);
  }
  // A reader that went away (`… | head`) took what it wanted.
  if (!(out.reader_gone() && last.error().os_code() == EPIPE)) {
    QueuedOutput err(STDERR_FILENO);
    (void)err.finish(last.error().report(), by, claim);
  }
  end_process(1);
}

}  // namespace

// From the account's sources to the session's end, apart from the runner,
// out of the anonymous namespace and inline (as `serve_session` in driver.cc).
// g++ 12: see lib/base/async/COROUTINES.md, rule 3. The result is the last
// line; `end_by` is set to when the end's waits must be over once an end
// has begun. One Ctrl-C is acted on at every wait: what is pending (the
// sources request, a fingerprint, the upgrade, the hello's answer) is given
// up and the command stops.
inline asio::awaitable<Result<std::string_view>> attach_and_serve(std::optional<std::uint64_t> kb_map,
                                                                  const ApiClient& client,
                                                                  std::vector<std::string> sources,
                                                                  std::shared_ptr<tamsy::RunTemporaries> temporaries,
                                                                  async::CtrlCListener& ctrl_c, Output& out,
                                                                  SteadyTime& end_by) {
  Fetched fetched = co_await fetch_sources(client, ctrl_c);
  if (fetched.waited == Waited::stopped) {
    end_by = tamsy::stop_deadline(ctrl_c);
    co_return tamsy::kStoppedLine;
  }
  if (fetched.waited == Waited::timed_out) co_return unanswered_error("the sources request");
  if (!fetched.account) co_return std::move(fetched.account).error();
  AccountSources& account = *fetched.account;

  source_client::SourcePorts ports = source_client::os_source_ports();
  Result<tamsy::SourceSelection> selection =
      tamsy::select_sources(account.sources, account.local.map, sources, *ports.file_system);
  if (!selection) co_return std::move(selection).error();
  if (Status printed = tamsy::print_attach_plan(out, *selection); !printed) co_return std::move(printed).error();

  source_client::SourceClientConfig config = source_client::default_client_config();
  config.client_version = kVersion;
  source_client::normalize_worker_counts(config);

  std::vector<source::AdvertisedSourceV1> advertised;
  std::vector<AttachableSource> served;
  for (AttachableSource& attachable : selection->attachable) {
    Fingerprint prepared = co_await fingerprint(attachable, config, ports.file_system, ctrl_c, end_by, out);
    if (!prepared) co_return std::move(prepared).error();
    if (auto* record = std::get_if<source::AdvertisedSourceV1>(&*prepared)) {
      advertised.push_back(std::move(*record));
      served.push_back(std::move(attachable));
    } else if (std::get<NotAdvertised>(*prepared) == NotAdvertised::stopped) {
      co_return tamsy::kStoppedLine;
    }
  }
  if (advertised.empty()) co_return Error("no source could be held open to serve");
  selection->attachable = std::move(served);
  size_git_open_packs(selection->attachable, config.workers);

  Result<std::string> url = tamsy::session_url(client.tamsy_base_url());
  if (!url) co_return std::move(url).error();
  Opened opened = co_await open_session(std::move(*url), client.token(), ctrl_c);
  if (opened.waited == Waited::stopped) {
    end_by = tamsy::stop_deadline(ctrl_c);
    co_return tamsy::kStoppedLine;
  }
  if (!*opened.socket) co_return std::move(*opened.socket).error();
  tamsy::SessionSocket& socket = **opened.socket;
  async::Receiver<tamsy::HostRead> host_frames = tamsy::start_reading_host(co_await asio::this_coro::executor, socket);

  Greeted greeted = co_await greet(socket, host_frames, std::move(advertised), ctrl_c);
  Result<tamsy::SessionEnd> ended = tamsy::SessionEnd::stopped;
  if (greeted.waited == Waited::timed_out) {
    ended = unanswered_error("the session's hello");
  } else if (greeted.waited == Waited::answered && !greeted.accept) {
    ended = std::move(greeted.accept).error();
  } else if (greeted.waited == Waited::answered) {
    auto attached = std::make_unique<Attached>(Attached{kb_map, std::move(*greeted.accept),
                                                        std::move(selection->attachable), config, std::move(ports),
                                                        std::move(temporaries)});
    ended = co_await serve(std::move(attached), socket, std::move(host_frames), ctrl_c, out);
  }
  end_by = session_end_deadline(ended, socket, ctrl_c);
  // Whatever the outcome, the host hears that the session ends; it may
  // already be gone, which changes nothing.
  co_await socket.close(end_by);
  if (!ended) co_return std::move(ended).error();
  co_return end_line(*ended);
}

asio::awaitable<Status> run_connect(RunContext& run, cli::TamsyCommand::Connect command) {
  // Every source held and every pack kept open takes a descriptor for the
  // whole session; a soft limit below the hard one only makes calls fail.
  (void)source_client::raise_open_file_limit();
  // The status lines go out on a thread of their own: a reader that stops
  // reading must not hold the session, its Ctrl-C or its end. Standard
  // output is the descriptor the driver's writer writes to.
  QueuedOutput out(STDOUT_FILENO);
  // From here on Ctrl-C waits for the steps that watch it.
  Result<async::CtrlCListener> ctrl_c = async::CtrlCListener::listen(co_await asio::this_coro::executor);
  if (!ctrl_c) co_return tamsy::ctrl_c_error(ctrl_c.error());
  // 128 + SIGINT, as a shell reports a command that Ctrl-C ended.
  ctrl_c->end_process_on_repeat();

  // Every job's temporaries go with it; what the session's end still
  // finds (jobs it cut short) goes then, and the directory that holds them
  // when this session made it.
  auto temporaries = std::make_shared<tamsy::RunTemporaries>(
      std::filesystem::path(os_env().var_non_empty("TMPDIR").value_or("/tmp")) / "orvel-source-runs");
  SteadyTime end_by{};
  Result<std::string_view> last = co_await attach_and_serve(command.kb_map, *run.client, std::move(command.source),
                                                            temporaries, *ctrl_c, out, end_by);
  if (end_by == SteadyTime{}) end_by = std::chrono::steady_clock::now() + tamsy::kCloseBound;
  // A cancelled run stops at its next check, a preparation at its stop flag;
  // work stuck in the kernel (an open(2) of a FIFO, a hung network file
  // system) never does, and is left to the process's end.
  const bool work_ended = co_await async::blocking_work_ended_by(end_by);
  temporaries->remove_all();
  co_return say_last(out, std::move(last), end_by, work_ended);
}

}  // namespace orvel
