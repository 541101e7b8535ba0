/*
 * Provides the ticket helpers the import commands share: the imports path, a hint naming a
 * ticket's status command, reading and printing a ticket, and the polling loop. wait_import reads
 * through fetch_import, tests ticket_settled, prints through print_ticket and sleeps through a
 * WaitClock. The program's WaitClock is one static steady clock.
 */
#include "src/quarin/import_ticket.h"

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/bulk_import.h"

namespace orvel::quarin {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 500ms;
constexpr auto kGiveUpAfter = 600s;

class SteadyWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

RequestPath imports_path() { return {"api", "quarin", "imports"}; }

std::string import_status_hint(std::string_view lead, std::string_view id) {
  // An id of up to 1024 bytes is quoted whole as a command. A longer one gets its byte count and a
  // pointer to `orvel quarin ls` instead of a command.
  constexpr std::size_t kMaxIdBytes = 1024;
  if (id.size() > kMaxIdBytes)
    return "its id is too long to print as a command (" + std::to_string(id.size()) +
           " bytes); `orvel quarin ls` shows the threads it has made so far";
  return std::string(lead) + " `orvel quarin import-status " + shell_arguments({id}) + "`";
}

Status print_ticket(Output& out, bool json, const ApiResponse& ticket) {
  return print_json_or_text(out, json, ticket, [](std::string& text, const Json& t) {
    render_import(text, t);
    return Status();
  });
}

boost::asio::awaitable<Result<ApiResponse>> fetch_import(const ApiClient& client, std::string id) {
  RequestPath path = imports_path();
  path.push_back(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(std::move(path)));
  // The 404 is caught before the status check. cut_line shortens only the id in the message; the
  // request path uses the full id.
  if (reply.status == 404) co_return Error("no import " + cut_line(id));
  co_return expect_quarin_ok(std::move(reply), "import ticket");
}

boost::asio::awaitable<Status> wait_import(const ApiClient& client, std::string id, Output& out, bool json,
                                           WaitClock& clock, std::optional<std::string> submitted) {
  const auto start = clock.now();
  for (;;) {
    Result<ApiResponse> ticket = co_await fetch_import(client, id);
    // With `submitted`, a read that fails on any pass, not only the first, ends as
    // applied_but_unread plus a hint to read the ticket later, in place of the fetch error.
    // Without it, the error is returned as it is.
    if (!ticket && submitted)
      co_return applied_but_unread(*submitted, "its ticket", "how it ends is not shown", ticket.error(),
                                   import_status_hint("read it later with", id));
    if (!ticket) co_return std::move(ticket).error();
    if (ticket_settled(ticket->body)) {
      ORVEL_CO_TRY(print_ticket(out, json, *ticket));
      co_return ticket_outcome(id, ticket->body);
    }
    // The give-up message names the id and how to read the ticket later.
    if (clock.now() - start > kGiveUpAfter)
      co_return Error("import " + cut_line(id) + " is still running; " + import_status_hint("read it later with", id));
    co_await clock.sleep(kPollInterval);
  }
}

}  // namespace orvel::quarin
