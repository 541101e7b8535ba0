#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/fair_gate.h"
#include "lib/base/error.h"

namespace orvel::async {

/// A turn of `queue`'s gate, waiting in `queue` until the gate's rotation
/// comes to it; fails with "gate closed" once the gate is closed, also
/// while waiting. Cancelling the awaiting operation throws
/// `operation_aborted` and loses no permit.
boost::asio::awaitable<Result<Turn>> acquire_turn(FairGate::Queue queue);

}  // namespace orvel::async
