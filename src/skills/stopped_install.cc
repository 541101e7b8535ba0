#include "src/skills/stopped_install.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <iterator>
#include <utility>

#include "lib/base/ending_signals.h"
#include "lib/base/fd_io.h"
#include "lib/base/removed_on_signal.h"
#include "lib/base/subprocess.h"

namespace orvel::skills {

namespace {

// Every line said so far, kept in place (a deque's elements never move)
// until the guard goes, so that a handler reading an older one reads it
// whole; the handler touches only the atomic, write(2), unlink(2),
// kill(2) and _exit(2).
std::deque<std::string> g_lines;
std::atomic<const std::string*> g_line{nullptr};
// When set, what is said instead of `g_line`.
std::atomic<const ReadBackLine*> g_read{nullptr};

static_assert(std::atomic<const std::string*>::is_always_lock_free &&
              std::atomic<const ReadBackLine*>::is_always_lock_free);

const std::string* kept(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  return &g_lines.emplace_back(std::move(line));
}

extern "C" void remove_say_and_end(int signal) {
  // Read once the programs have ended: a writer let finish has done its
  // work or not by now.
  end_children(signal);
  remove_files_kept_from_signals();
  const std::string* line = g_line.load();
  if (const ReadBackLine* read = g_read.load()) line = &read->line();
  if (line != nullptr) write_all_from_handler(STDERR_FILENO, *line);
  if (line != nullptr && (line->empty() || line->back() != '\n')) write_all_from_handler(STDERR_FILENO, "\n");
  // Neither exit handlers nor destructors: the install is mid-step.
  ::_exit(128 + signal);
}

}  // namespace

StoppedInstall::StoppedInstall(std::string line) {
  say(std::move(line));
  struct sigaction action {};
  action.sa_handler = remove_say_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) (void)sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    installed_[i] = ::sigaction(kEndingSignals[i], &action, &saved_[i]) == 0;
  }
}

StoppedInstall::~StoppedInstall() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (installed_[i]) (void)::sigaction(kEndingSignals[i], &saved_[i], nullptr);
  g_read.store(nullptr);
  g_line.store(nullptr);
  g_lines.clear();
}

void StoppedInstall::say(std::string line) {
  g_read.store(nullptr);
  g_line.store(kept(std::move(line)));
}

void StoppedInstall::say_by(const ReadBackLine& line) { g_read.store(&line); }

Status StoppedInstall::commit(StagedFile& staged, std::string line) {
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal : kEndingSignals) (void)sigaddset(&held, signal);
  (void)::pthread_sigmask(SIG_BLOCK, &held, &before);
  Status placed = staged.commit();
  if (placed) say(std::move(line));
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return placed;
}

}  // namespace orvel::skills
