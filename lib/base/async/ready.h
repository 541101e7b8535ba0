#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace orvel::async {

/// An awaitable that completes at once with `value`, for a function that can
/// fail before its first wait. g++ 12: see lib/base/async/COROUTINES.md, rule 2.
template <class T>
boost::asio::awaitable<T> ready(T value) {
  co_return std::move(value);
}

}  // namespace orvel::async
