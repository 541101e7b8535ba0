#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/sys/terminal.h"

namespace orvel {

/// What every command's runner is handed, built once by the driver. Every
/// runner has the one shape
///   boost::asio::awaitable<Status> run_<verb>(RunContext& run, <its record>);
/// and the context outlives the runner, so a runner lends what it holds
/// rather than copying it.
struct RunContext {
  Output& out;
  /// `--json` was given.
  bool json = false;
  /// Whom to ask; tests answer through a terminal of their own.
  const TerminalPort& terminal;
  /// The persona the command acts as; none: the user.
  std::optional<std::string> persona;
  /// The client of that identity, for commands that reach a service: loaded
  /// by the driver before the runner starts, so a missing sign-in is reported
  /// before anything else. Null for commands that do not use one.
  ApiClient* client = nullptr;
  /// The command line as the program received it (argv, raw bytes), and what
  /// usage texts call the program.
  std::span<const std::string> words;
  std::string_view program;
  /// The status the process exits with when the command succeeds; a command
  /// that succeeded can still report through it (`update --check` finding a
  /// newer release exits 1).
  int exit_status = 0;
};

}  // namespace orvel
