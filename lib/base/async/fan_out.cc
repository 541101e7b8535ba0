#include "lib/base/async/fan_out.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "lib/base/async/blocking_pool.h"

namespace orvel::async {

struct FanOut::Shared {
  std::mutex mu;
  std::condition_variable queued;  // a task was posted, or the fan-out closed
  std::condition_variable left;    // a helper left its loop
  std::deque<Task> tasks;
  std::size_t helpers_in = 0;
  bool closed = false;
  std::exception_ptr failure;

  /// A helper's life: tasks in order until closed. A helper that starts
  /// after the join never touches a task, so it may outlive the owner.
  void serve(std::size_t lane) {
    std::unique_lock lock(mu);
    if (closed) return;
    ++helpers_in;
    while (true) {
      queued.wait(lock, [&] { return closed || !tasks.empty(); });
      if (tasks.empty()) break;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      run(task, lane);
      task = nullptr;
      lock.lock();
    }
    --helpers_in;
    left.notify_all();
  }

  void run(Task& task, std::size_t lane) {
    try {
      task(lane);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!failure) failure = std::current_exception();
    }
  }
};

FanOut::FanOut(std::size_t lanes) : lanes_(lanes == 0 ? 1 : lanes), shared_(std::make_shared<Shared>()) {
  if (BlockingPool::current() == nullptr) lanes_ = 1;
}

FanOut::~FanOut() {
  try {
    join();
  } catch (...) {
    // The owner is unwinding or chose not to join; the failure has no one
    // to go to.
  }
}

void FanOut::start_helpers() {
  helpers_started_ = true;
  BlockingPool* pool = BlockingPool::current();
  for (std::size_t lane = 1; lane < lanes_; ++lane) {
    // A refused helper leaves its share to the lanes that did start.
    if (!pool->submit(BlockingPool::Job([shared = shared_, lane] { shared->serve(lane); }))) break;
  }
}

void FanOut::post(Task task) {
  if (lanes_ == 1) {
    // Nobody else would ever take it: run it now, in order.
    shared_->run(task, 0);
    return;
  }
  if (!helpers_started_) start_helpers();
  {
    std::lock_guard lock(shared_->mu);
    shared_->tasks.push_back(std::move(task));
  }
  shared_->queued.notify_one();
}

bool FanOut::run_queued() {
  Task task;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->tasks.empty()) return false;
    task = std::move(shared_->tasks.front());
    shared_->tasks.pop_front();
  }
  shared_->run(task, 0);
  return true;
}

void FanOut::wait_helping(const WorkClaim& claim) {
  while (!claim.done()) {
    if (!run_queued()) {
      claim.wait();
      return;
    }
  }
}

void FanOut::join() {
  while (run_queued()) {
  }
  std::unique_lock lock(shared_->mu);
  shared_->closed = true;
  shared_->queued.notify_all();
  shared_->left.wait(lock, [&] { return shared_->helpers_in == 0; });
  if (std::exception_ptr failure = std::exchange(shared_->failure, nullptr)) std::rethrow_exception(failure);
}

}  // namespace orvel::async
