#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "src/tamsy/connect/websocket_layer.h"

namespace orvel::tamsy::websocket_layer {

// The TLS WebSocket's operations, apart from its opening (transport_tls.cc).
template class WebSocketImpl<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace orvel::tamsy::websocket_layer
