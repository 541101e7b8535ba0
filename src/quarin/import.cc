#include "src/quarin/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/json/lenient_member.h"
#include "src/quarin/import_ticket.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/bulk_import.h"
#include "src/sys/stdin.h"

namespace orvel::quarin {

namespace {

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
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->send(std::move(request)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse accepted, expect_quarin_ok(std::move(reply), "import", 202));
  const std::string* id = json::string_member(accepted.body, "id");
  if (!id) co_return ticket_without_id_error(accepted.body);
  if (import.wait)
    co_return co_await wait_import(*run.client, *id, run.out, run.json, steady_wait_clock(), true);
  co_return print_ticket(run.out, run.json, accepted);
}

}  // namespace orvel::quarin
