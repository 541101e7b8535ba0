#pragma once

#include <cstdint>
#include <string>

#include "lib/base/async/channel.h"
#include "lib/base/error.h"
#include "src/client/http.h"

namespace orvel {

/// A reply whose body is read as it arrives (server-sent events), from
/// `ApiClient::open_event_stream`.
struct EventStream {
  std::uint16_t status = 0;
  http::Headers headers;
  /// Pieces of the body in order; an error item when the connection fails
  /// midway; closed at the end of the body. Dropping it ends the exchange,
  /// also one that waits for room.
  async::Receiver<Result<std::string>> body;
};

}  // namespace orvel
