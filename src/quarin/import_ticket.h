#pragma once

// The ticket an import request returns (see import.h): read once, or
// followed until it settles, and printed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The clock and the sleep of `wait_import`: a port, so that its give-up is
/// tested without waiting. The program's is the steady clock and a timer.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

/// The steady clock, sleeping on a timer of the command's runtime.
WaitClock& steady_wait_clock();

/// The imports' request path; a ticket's is this and its id.
RequestPath imports_path();

/// How to read the ticket `id` later, for a message: "<lead> `orvel quarin
/// import-status ID`", the id whole so that the command reads that ticket.
/// An id past 1 KiB (a reply's value of any size) makes no command a person
/// copies: then the message says so, and where the import's threads show.
std::string import_status_hint(std::string_view lead, std::string_view id);

/// The ticket as JSON or as its view.
Status print_ticket(Output& out, bool json, const ApiResponse& ticket);

/// The ticket `id`; "no import {id}" when the board knows none.
boost::asio::awaitable<Result<ApiResponse>> fetch_import(const ApiClient& client, std::string id);

/// Reads the ticket every half second until it settles (giving up after ten
/// minutes), prints it, and fails when the import or any of its items did.
/// For the command that has just submitted the import (`submitted`: what
/// the board's answer confirmed, "the import was accepted (Quarin answered
/// 202)"), a ticket that cannot be read is a warning saying so and how to
/// read it later, and success: the import is on the board, and a script
/// that saw a failure would submit it again.
boost::asio::awaitable<Status> wait_import(const ApiClient& client, std::string id, Output& out, bool json,
                                           WaitClock& clock, std::optional<std::string> submitted = std::nullopt);

}  // namespace orvel::quarin
