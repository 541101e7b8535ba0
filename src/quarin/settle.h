#pragma once

// `orvel quarin settle`: decides a thread's effort and home, which takes it
// off loose ends, or with `--undo` puts it back. Giving it a parent thread
// makes that thread a parent, and a parent needs a nickname.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// `effort` then `parent` (a home); neither fails with what settle needs.
Result<Json> settle_body(std::optional<std::int32_t> effort, const std::optional<std::string>& parent);

boost::asio::awaitable<Status> run_settle(RunContext& run, cli::QuarinCommand::Settle settle);

}  // namespace orvel::quarin
