#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/base/async/channel.h"
#include "lib/base/async/runtime.h"

namespace orvel::async {

namespace detail {

template <class T>
boost::asio::awaitable<void> report(boost::asio::awaitable<T> task, Sender<T> to) {
  (void)to.send(co_await std::move(task));
}

}  // namespace detail

/// Runs `task` as a task of its own on `executor` and hands its result to
/// the receiver returned: for an operation that must not be given up
/// halfway (a Beast read or write, an exchange on the blocking pool), whose
/// waiter may still stop waiting, racing the receiver against other things.
/// A result that comes after the receiver is gone is dropped.
template <class T>
Receiver<T> spawn_reporting(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  auto [to, from] = unbounded_channel<T>();
  spawn(executor, detail::report(std::move(task), std::move(to)));
  return std::move(from);
}

}  // namespace orvel::async
