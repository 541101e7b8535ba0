#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/tamsy/connect/byte_stream.h"
#include "src/tamsy/connect/session_layers.h"

/// The session's WebSocket over a carrier that is already connected, for
/// transport_plain.cc and transport_tls.cc alone.
namespace orvel::tamsy::websocket_layer {

// Connecting, TLS and the upgrade each get this long; a host that stalls
// there is as good as unreachable.
inline constexpr auto kOpenTimeout = std::chrono::seconds(30);

/// Upgrades the connected `carrier` to the WebSocket of `e`'s target with
/// "Authorization: `authorization`"; a refusal tells the host's answer.
boost::asio::awaitable<OpenedSession> upgrade(std::unique_ptr<ByteStream::Layer> carrier, const SessionEndpoint& e,
                                              const std::string& authorization);

}  // namespace orvel::tamsy::websocket_layer
