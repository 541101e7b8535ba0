/*
 * Reads an import file as JSON, posts it to the board's imports path, and prints the ticket the
 * board returns, or follows that ticket until it settles. wait_import calls fetch_import every
 * poll interval and uses a WaitClock for both elapsed time and sleeping, so a test clock can
 * exercise the give-up without real waiting. run_import_status shares that loop, or reads the
 * ticket once. The program's clock is a single function-local static that every caller shares.
 */
#include "src/quarin/import_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/quarin/import.h"
#include "src/quarin/runner.h"
#include "src/sys/stdin.h"

namespace orvel::quarin {

namespace {

using namespace std::chrono_literals;

// Half a second between ticket reads; the give-up below is ten minutes counted from the first
// read.
constexpr auto kPollInterval = 500ms;
constexpr auto kGiveUpAfter = 600s;

// Real time comes from steady_clock, and sleeping uses an asio timer on the coroutine's own
// executor, so a wait suspends the coroutine instead of blocking its thread.
class SteadyWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

/// Reads `fd` whole, unless it is a regular file already over the limit:
/// that is refused from its size alone, so a huge file is never read.
Result<Json> read_import_from(int fd, std::string_view file) {
  struct stat info {};
  // If fstat fails, or the input is not a regular file (a pipe, a terminal), this check is skipped
  // and the counted read decides. Only regular files can be refused from their size alone: with a
  // limit of L, a file of L+1 bytes is refused before any byte is read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kImportLimit)
    return import_too_large_error(file, static_cast<std::uint64_t>(info.st_size));
  // One byte past the limit is enough to tell a file that is too long; the
  // rest is only counted, for the message.
  Result<CountedInput> input = read_counting(fd, kImportLimit + 1);
  // Only read errors name standard input "stdin"; every other message keeps the "-" the user
  // typed.
  if (!input) return import_read_error(file == "-" ? "stdin" : file, std::move(input).error());
  // decode_import gets at most kImportLimit + 1 kept bytes together with the total count, and it
  // is left to decide on size and parse.
  return decode_import(file, input->kept, input->total);
}

Result<Json> read_import(const std::string& file) {
  // Standard input is read in place; it is neither opened nor closed here.
  if (file == "-") return read_import_from(STDIN_FILENO, file);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return import_read_error(file, Error::last_os_error());
  // The descriptor is closed whether the read succeeded or not, and the result is passed back
  // unchanged.
  Result<Json> content = read_import_from(fd, file);
  ::close(fd);
  return content;
}

// A ticket's path is this path with its id appended (see fetch_import).
RequestPath imports_path() { return {"api", "quarin", "imports"}; }

Status print_ticket(Output& out, bool json, const Json& ticket) {
  return print_json_or_text(out, json, ticket, [](std::string& text, const Json& t) {
    render_import(text, t);
    return Status();
  });
}

}  // namespace

// The clock is built on first use and then shared by every caller.
WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

boost::asio::awaitable<Result<Json>> fetch_import(const ApiClient& client, std::string id) {
  RequestPath path = imports_path();
  path.push_back(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(std::move(path)));
  // A 404 is turned into "no import <id>" before the status check, so a missing ticket is not
  // reported as an unexpected status.
  if (reply.status == 404) co_return Error("no import " + id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "import"));
  co_return std::move(ok.body);
}

boost::asio::awaitable<Status> wait_import(const ApiClient& client, std::string id, Output& out, bool json,
                                           WaitClock& clock) {
  // The start time is taken before the first fetch, so the time spent on requests counts toward
  // the give-up.
  const auto start = clock.now();
  for (;;) {
    // Any fetch error ends the wait at once; there is no retry.
    ORVEL_CO_ASSIGN_OR_RETURN(Json ticket, co_await fetch_import(client, id));
    // A settled ticket is printed first. A print failure is returned as it is; otherwise the
    // ticket's own outcome decides the status.
    if (ticket_settled(ticket)) {
      ORVEL_CO_TRY(print_ticket(out, json, ticket));
      co_return ticket_outcome(id, ticket);
    }
    // The check comes after an unsettled read, so at least one read always happens. At 500 ms
    // apart, that is roughly 1200 sleeps before giving up, plus the time the fetches take.
    if (clock.now() - start > kGiveUpAfter)
      co_return Error("import " + id + " is still running; read it later with `orvel quarin import-status " + id +
                      "`");
    co_await clock.sleep(kPollInterval);
  }
}

boost::asio::awaitable<Status> run_import(ApiClient client, cli::QuarinCommand::Import import, Output& out,
                                          bool json) {
  // The file is read and parsed before any request, so a file that is bad or too large sends
  // nothing.
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, read_import(import.file));
  QueryPairs query;
  if (import.dry_run) query.emplace_back("dryRun", "1");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.post_with_query(imports_path(), std::move(query), std::move(body)));
  // The reply is checked against 202 here, the status of an accepted import.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse accepted, expect_quarin_ok(std::move(reply), "import", 202));
  const Json* id = member(accepted.body, "id");
  // The ticket id must be a string even without `--wait`, so an accepted reply that lacks one is
  // an error carrying its body.
  if (!id || !id->is_string()) co_return ticket_without_id_error(accepted.body);
  if (import.wait) co_return co_await wait_import(client, std::string(text_of(*id)), out, json, steady_wait_clock());
  co_return print_ticket(out, json, accepted.body);
}

boost::asio::awaitable<Status> run_import_status(ApiClient client, cli::QuarinCommand::ImportStatus status,
                                                 Output& out, bool json) {
  // With `--wait` there is no separate read: wait_import does the reading and the printing.
  if (status.wait) co_return co_await wait_import(client, std::move(status.id), out, json, steady_wait_clock());
  ORVEL_CO_ASSIGN_OR_RETURN(Json ticket, co_await fetch_import(client, std::move(status.id)));
  co_return print_ticket(out, json, ticket);
}

}  // namespace orvel::quarin
