#pragma once

// `orvel quarin horizon edit`: changes a horizon's name, outcome or
// nickname.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The body of `horizon edit`: the keys given, in order; none given fails.
Result<Json> horizon_edit_body(const cli::HorizonCommand::Edit& edit);

boost::asio::awaitable<Status> run_edit(RunContext& run, cli::HorizonCommand::Edit edit);

}  // namespace orvel::quarin
