#include "src/program/queued_output.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/fd_io.h"

namespace orvel {

struct QueuedOutput::State {
  State(int fd, std::size_t bound) : fd(fd), bound(bound) {}

  const int fd;
  const std::size_t bound;
  std::mutex mutex;
  std::condition_variable changed;
  // The line being written stays at the front until the reader has taken
  // it, so that it counts against the bound.
  std::deque<std::string> lines;
  std::size_t queued_bytes = 0;
  std::size_t dropped = 0;
  // The count the last queued line tells, when it tells one.
  std::size_t tail_dropped = 0;
  bool writing = false;
  bool closing = false;
  // Set by `finish`: the last queued line is the last of all.
  bool last_queued = false;
  std::function<bool()> may_write_last;
  std::optional<Error> failure;
};

namespace {

std::string dropped_line(std::size_t dropped) {
  return "… " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
         " dropped while nothing read the output\n";
}

// Adds a line to the queue, after the count of those dropped before it,
// which keeps its place among the lines; a count still waiting at the tail
// takes in the new drops, so that a gap is told once.
void enqueue(QueuedOutput::State& s, std::string_view line) {
  if (s.dropped > 0) {
    const bool tail_waits = s.tail_dropped > 0 && !(s.writing && s.lines.size() == 1);
    if (tail_waits) {
      s.queued_bytes -= s.lines.back().size();
      s.lines.pop_back();
    }
    s.tail_dropped = (tail_waits ? s.tail_dropped : 0) + s.dropped;
    s.lines.push_back(dropped_line(s.tail_dropped));
    s.queued_bytes += s.lines.back().size();
    s.dropped = 0;
  }
  if (line.empty()) return;
  s.lines.emplace_back(line);
  s.queued_bytes += line.size();
  s.tail_dropped = 0;
}

// A standard descriptor that was closed when the program started is held
// by /dev/null opened for the other direction, so its writes fail with
// "Bad file descriptor", which names nothing the user did.
Error named_failure(int fd, Error failure) {
  if (failure.os_code() != EBADF || fd < STDOUT_FILENO || fd > STDERR_FILENO) return failure;
  return std::move(failure).context(fd == STDOUT_FILENO ? "standard output is closed" : "standard error is closed");
}

void write_lines(const std::shared_ptr<QueuedOutput::State>& state) {
  QueuedOutput::State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return !s.lines.empty() || s.closing; });
    // Once its owner has gone, nothing more is begun: a write that a
    // reader never takes would hold the owner's end, which joins an idle
    // writer. What is left was given up with the wait for it.
    if (s.lines.empty() || s.closing) return;
    // A deque's elements stay where they are while others are added.
    const std::string& line = s.lines.front();
    if (s.last_queued && s.lines.size() == 1 && s.may_write_last && !s.may_write_last()) return;
    s.writing = true;
    lock.unlock();
    Status written = write_all(s.fd, line);
    lock.lock();
    s.writing = false;
    s.queued_bytes -= line.size();
    s.lines.pop_front();
    if (s.lines.empty()) s.tail_dropped = 0;
    if (!written) {
      s.failure = named_failure(s.fd, std::move(written).error());
      s.lines.clear();
      s.queued_bytes = 0;
      s.tail_dropped = 0;
      s.changed.notify_all();
      return;
    }
    // The reader took a line: it reads again, and hears what it missed.
    enqueue(s, "");
    if (s.lines.empty()) s.changed.notify_all();
  }
}

}  // namespace

QueuedOutput::QueuedOutput(int fd, std::size_t bound)
    : state_(std::make_shared<State>(fd, bound)), writer_([state = state_] { write_lines(state); }) {}

QueuedOutput::~QueuedOutput() {
  bool writing = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    writing = state_->writing;
  }
  state_->changed.notify_all();
  // A writer stuck in write(2) holds only the shared state and the
  // descriptor, which outlive this object.
  if (writing) {
    writer_.detach();
  } else {
    writer_.join();
  }
}

Status QueuedOutput::write_raw(std::string_view bytes) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->failure) return *state_->failure;
    if (bytes.empty()) return {};
    if (!state_->lines.empty() && state_->queued_bytes + bytes.size() > state_->bound) {
      ++state_->dropped;
      return {};
    }
    enqueue(*state_, bytes);
  }
  state_->changed.notify_all();
  return {};
}

bool QueuedOutput::finish(std::string_view last, std::chrono::steady_clock::time_point deadline,
                          std::function<bool()> may_write_last) {
  std::unique_lock lock(state_->mutex);
  if (state_->failure) return false;
  enqueue(*state_, last);
  if (!last.empty()) {
    state_->last_queued = true;
    state_->may_write_last = std::move(may_write_last);
  }
  state_->changed.notify_all();
  return state_->changed.wait_until(lock, deadline, [&] { return state_->lines.empty() || state_->failure; }) &&
         !state_->failure;
}

bool QueuedOutput::reader_gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure && state_->failure->os_code() == EPIPE;
}

std::optional<Error> QueuedOutput::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace orvel
