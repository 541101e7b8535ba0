#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/cancellation_token.h"
#include "lib/base/async/fair_gate.h"
#include "lib/base/error.h"

namespace orvel::async {

/// A turn of `queue`'s gate, waiting in `queue` until the gate's rotation
/// comes to it; fails with "gate closed" once the gate is closed, also
/// while waiting. Cancelling the awaiting operation throws
/// `operation_aborted` and loses no permit.
boost::asio::awaitable<Result<Turn>> acquire_turn(FairGate::Queue queue);

/// The same, or nothing once `token` is cancelled before a turn came; the
/// token ends the wait as a turn would, with no exception. `token` must
/// outlive the wait.
boost::asio::awaitable<std::optional<Result<Turn>>> acquire_turn_unless(FairGate::Queue queue,
                                                                        const CancellationToken& token);

}  // namespace orvel::async
