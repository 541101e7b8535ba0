#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace orvel::async {

namespace detail {
struct TokenState;
}

/// A request to stop, shared by the code that asks and the code that obeys.
/// Copies share one state. Cancelling is safe from any thread, including a
/// blocking-pool thread, and cancels every child token with it.
class CancellationToken {
 public:
  CancellationToken();

  /// A token that is cancelled with this one (and may be cancelled alone).
  CancellationToken child_token() const;

  void cancel() const;
  bool is_cancelled() const;

  /// Completes once the token is cancelled (at once if it already is).
  /// Cancelling the awaiting operation throws `operation_aborted`.
  boost::asio::awaitable<void> cancelled() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::TokenState> state);
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace orvel::async
