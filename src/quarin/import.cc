#include "src/quarin/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/finish_on_signal.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"
#include "src/quarin/import_ticket.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/bulk_import.h"
#include "src/sys/stdin.h"

namespace orvel::quarin {

namespace {

// The ticket names what was queued, whatever success status brought it:
// without its id nothing follows the import, and the board's threads are
// where it shows.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt queued_write(const Json& reply) {
  std::optional<std::string_view> id = command_id(reply);
  return board_receipt(quarin_receipts::kImport, "the import was accepted",
                       id ? "orvel quarin import-status " + shell_arguments({*id}) : std::string("orvel quarin ls"));
}

// How far a stream that is too long (a pipe, a device) is counted for the
// message: an endless one must end the command too.
constexpr std::uint64_t kImportCountLimit = 4 * kImportLimit;

/// Reads `fd` whole, unless it is a regular file already over the limit:
/// that is refused from its size alone, so a huge file is never read.
Result<std::string> read_import_from(int fd, std::string_view file) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kImportLimit)
    return import_too_large_error(file, static_cast<std::uint64_t>(info.st_size));
  // One byte past the limit is enough to tell a file that is too long; the
  // rest is only counted, for the message.
  Result<CountedInput> input = read_counting(fd, kImportLimit + 1, kImportCountLimit);
  if (!input) return import_read_error(file == "-" ? "stdin" : file, std::move(input).error());
  if (!input->complete) return import_larger_than_error(file, kImportCountLimit);
  return decode_import(file, input->kept, input->total);
}

Result<std::string> read_import(const std::string& file) {
  if (file == "-") return read_import_from(STDIN_FILENO, file);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return import_read_error(file, Error::last_os_error());
  Result<std::string> content = read_import_from(fd, file);
  ::close(fd);
  return content;
}

// Where the threads of an import whose ticket id is not known show, and
// why sending the file again is safe.
constexpr std::string_view kWithoutTicket =
    "`orvel quarin ls` shows the threads it has made so far, and sending the same file again skips every ref "
    "already imported";

// The ticket the board answered with; until it is known, and while it is
// followed, a signal does not leave the user without its id. Once the board
// accepted the import, the command succeeds whatever follows: a script that
// saw a failure would send the file again.
boost::asio::awaitable<Status> send_import(RunContext& run, cli::QuarinCommand::Import import, ApiRequest request,
                                           FinishOnSignal* stop) {
  Result<ApiResponse> sent = co_await run.client->send(std::move(request));
  constexpr std::string_view kIdUnknown =
      "stopped: the board accepted the import, but its reply could not be read, so its ticket id is not known; "
      "`orvel quarin ls` shows the threads it has made so far";
  if (!sent) {
    if (std::optional<UnreadReply> unread = run.client->take_unread_reply(sent.error())) {
      if (stop) stop->settle(kIdUnknown);
      warn_unread_reply(*unread, std::string(import.wait ? "it cannot be waited for without its ticket id"
                                                         : "its ticket is not shown") +
                                     "; " + std::string(kWithoutTicket));
      co_return Status();
    }
  }
  Result<ApiResponse> accepted =
      sent ? expect_quarin_accepted(std::move(*sent), "import") : Result<ApiResponse>(std::move(sent).error());
  if (!accepted) {
    if (stop) stop->settle(accepted.error().report() + "\nstopped.");
    co_return std::move(accepted).error();
  }
  const std::string told = accepted_with_status("the import was accepted", *accepted);
  const WriteReceipt queued = queued_write(accepted->body);
  if (std::optional<Error> no_ticket = unshown_because(*accepted, queued)) {
    if (stop) stop->settle(kIdUnknown);
    if (import.wait)
      co_return applied_but_unread(told, "its ticket id", "it cannot be waited for", *no_ticket, kWithoutTicket);
  } else {
    const std::string id(text(accepted->body, "id"));
    if (stop)
      stop->settle("stopped: the board accepted import " + cut_line(id) + "; " +
                   import_status_hint("follow it with", id));
    if (import.wait) co_return co_await wait_import(*run.client, id, run.out, run.json, steady_wait_clock(), told);
  }
  const bool json = run.json;
  co_return show_receipt(run.out, *accepted, queued, json,
                         [json](Output& out, const ApiResponse& ticket) { return print_ticket(out, json, ticket); });
}

}  // namespace

boost::asio::awaitable<Status> run_import(RunContext& run, cli::QuarinCommand::Import import) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string body, read_import(import.file));
  ApiRequest request;
  request.method = "POST";
  request.path = imports_path();
  if (import.dry_run) request.query.emplace_back("dryRun", "1");
  // The user's text, not a value parsed and written again.
  request.raw_body = std::move(body);
  request.extra_headers = {{"content-type", "application/json"}};
  // A dry run changes nothing on the board: a signal may end it as any read.
  std::optional<FinishOnSignal> stop;
  if (!import.dry_run)
    stop.emplace("sending the import and reading its ticket",
                 "stopped: the board may have accepted the import, whose ticket id was not read; sending the file "
                 "again may import its threads twice");
  co_return co_await send_import(run, std::move(import), std::move(request), stop ? &*stop : nullptr);
}

}  // namespace orvel::quarin
