#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

/// A descriptor written by a thread of its own, for a command whose status
/// lines must never hold its work: a reader that does not read (a pager not
/// scrolled, a terminal paused with Ctrl-S) fills a pipe, and a plain write
/// would then wait until it reads again. Past `bound` bytes waiting, a line
/// is dropped rather than queued, and once the reader takes lines again one
/// line says how many were dropped.
class QueuedOutput final : public Output {
 public:
  static constexpr std::size_t kDefaultBound = 64 * 1024;

  explicit QueuedOutput(int fd, std::size_t bound = kDefaultBound);
  /// Lets a writer that still waits for the reader go on alone (it ends
  /// with the process); one that is idle is joined, and what it had not
  /// begun is dropped.
  ~QueuedOutput() override;
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;

  /// Queues `bytes`, or drops them past the bound; never waits for the
  /// reader. Fails once an earlier write has failed, with that failure:
  /// nothing is written after it.
  Status write_raw(std::string_view bytes) override;

  /// Queues the last line, whatever the bound, and waits until everything
  /// queued is written, at most until `deadline`. True when all of it went.
  /// `may_write_last`, when given, is asked on the writer's thread just
  /// before the last line goes out: false leaves it unwritten for good (the
  /// process is ending otherwise).
  bool finish(std::string_view last, std::chrono::steady_clock::time_point deadline,
              std::function<bool()> may_write_last = nullptr);

  /// A write found nobody reading any more (`… | head`).
  bool reader_gone() const;
  /// Why a write failed, once one did: nothing is written after it.
  std::optional<Error> failure() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread writer_;
};

}  // namespace orvel
