#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include "lib/base/async/blocking_pool.h"
#include "lib/base/async/wait_slot.h"

namespace orvel::async::detail {

/// What tasks reach of their runtime through their executor alone: the wake
/// link and the blocking pool.
class RuntimeService : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit RuntimeService(boost::asio::execution_context& context);

  const std::shared_ptr<WakeLink>& link() const { return link_; }
  /// Null on an io_context that no `Runtime` owns.
  BlockingPool* pool() const { return pool_; }
  void set_pool(BlockingPool* pool) { pool_ = pool; }

 private:
  void shutdown() override { link_->close(); }

  std::shared_ptr<WakeLink> link_;
  BlockingPool* pool_ = nullptr;
};

}  // namespace orvel::async::detail
