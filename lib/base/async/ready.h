#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace orvel::async {

/// An awaitable that completes at once with `value`. A function that can fail
/// before its first wait returns this instead of being a coroutine itself:
/// g++ 12 warns of a mismatched frame delete in a coroutine that returns
/// before it first suspends and awaits later.
template <class T>
boost::asio::awaitable<T> ready(T value) {
  co_return std::move(value);
}

}  // namespace orvel::async
