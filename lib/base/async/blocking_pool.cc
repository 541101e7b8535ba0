#include "lib/base/async/blocking_pool.h"

#include <system_error>
#include <utility>

namespace orvel::async {
namespace {

thread_local BlockingPool* current_pool = nullptr;

}  // namespace

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() { shutdown(); }

Status BlockingPool::submit(Job job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return Error("the blocking pool is shut down");
    ended.swap(ended_);
    queue_.push_back(std::move(job));
    if (queue_.size() <= idle_) {
      work_ready_.notify_one();
    } else if (threads_.size() < options_.max_threads) {
      auto self = threads_.emplace(threads_.end());
      try {
        // The new thread locks the mutex before it reads `self`, so the
        // handle is in place by then.
        *self = std::thread(&BlockingPool::worker, this, self);
      } catch (const std::system_error& e) {
        threads_.erase(self);
        // Busy threads will get to the job eventually; with none, it would
        // wait forever.
        if (threads_.empty()) {
          queue_.pop_back();
          join_all(ended);
          return Error::os(e.code().value()).context("start a blocking thread");
        }
      }
    }
  }
  join_all(ended);
  return {};
}

void BlockingPool::shutdown() {
  std::deque<Job> not_started;
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    shut_down_ = true;
    not_started.swap(queue_);
    work_ready_.notify_all();
    thread_ended_.wait(lock, [this] { return threads_.empty(); });
    ended.swap(ended_);
  }
  join_all(ended);
  // `not_started` is dropped here, outside the lock: a job's destructor may
  // release things that take other locks.
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

std::size_t BlockingPool::busy_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - idle_;
}

BlockingPool* BlockingPool::current() { return current_pool; }

void BlockingPool::worker(std::list<std::thread>::iterator self) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  while (!shut_down_) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = Job();  // whatever the job owns is released before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    bool got_work = work_ready_.wait_for(lock, options_.keep_alive,
                                         [this] { return shut_down_ || !queue_.empty(); });
    --idle_;
    if (!got_work) break;
  }
  // Leave under the lock, so that a submit never counts on a thread that is
  // on its way out.
  ended_.push_back(std::move(*self));
  threads_.erase(self);
  thread_ended_.notify_all();
}

void BlockingPool::join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
  threads.clear();
}

}  // namespace orvel::async
