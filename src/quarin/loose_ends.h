#pragma once

// `orvel quarin loose-ends`: the requests of one kind, or of every kind at
// once, and their views (see render/loose_ends.h).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/render/loose_ends.h"

namespace orvel::quarin {

/// The accepted loose-ends reply for one decision kind, or for all four
/// without one.
boost::asio::awaitable<Result<ApiResponse>> fetch_loose_ends(const ApiClient& client, std::optional<DecisionKind> kind,
                                                             std::uint16_t limit, std::optional<std::string> cursor);

/// The parents reply of one group, its status unchecked.
boost::asio::awaitable<Result<ApiResponse>> fetch_loose_end_parents(const ApiClient& client, ParentGroup group,
                                                                    std::uint16_t limit,
                                                                    std::optional<std::string> cursor);

boost::asio::awaitable<Status> run_loose_ends(RunContext& run, cli::QuarinCommand::LooseEnds command);

}  // namespace orvel::quarin
