#pragma once

#include <string>

#include "lib/base/async/cancellation_token.h"

namespace orvel::source_client {

/// One registered job of the source session, shared by the registry, the
/// job task and every tool call in flight; it lives until the last of them
/// lets go.
struct RunState {
  /// The dispatch's job id; the registry key.
  std::string run_id;
  /// Cancelled by the session (a job cancel, Ctrl-C) and by the job task;
  /// goes only from not cancelled to cancelled.
  async::CancellationToken cancel;
};

}  // namespace orvel::source_client
