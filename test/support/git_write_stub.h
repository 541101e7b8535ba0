#pragma once

// Git as tests aim at one of a command's writes of the user's global
// configuration: `git` on the sandbox's PATH hands every call to the real
// Git, except the write numbered `at` (reads are not counted), where orvel
// is sent a signal in one of the ways a write can meet an ending.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test/support/on_path.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {

/// How the aimed write meets the signal.
enum class AimedWrite {
  /// The signal comes while Git holds its lock, and Git then writes within
  /// the time an ending lets it finish.
  kFinishes,
  /// Git has written, and then outlives the time an ending lets it finish.
  kOutlivesTheWait,
  /// Git never writes within that time, and ends by the signal that then
  /// comes. It takes no lock: one removed by a handler would need the CPU
  /// within the ending's grace, which a loaded machine does not promise.
  kNeverWrites,
};

inline constexpr char kGitWriteStub[] = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
case " $* " in
  *" --get"*|*" --list "*) exec "$GIT_STUB_REAL" "$@" ;;
esac
n=$(( $(cat "$GIT_STUB_DIR/writes" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$GIT_STUB_DIR/writes"
[ "$n" = "$GIT_STUB_AT" ] || exec "$GIT_STUB_REAL" "$@"
lock="${GIT_CONFIG_GLOBAL:-$HOME/.gitconfig}.lock"
signal_orvel() {
  if [ "$GIT_STUB_TARGET" = group ]; then
    kill -s "$GIT_STUB_SIGNAL" -- -"$(cut -d' ' -f5 /proc/$PPID/stat)"
  else
    kill -s "$GIT_STUB_SIGNAL" "$PPID"
  fi
}
case "$GIT_STUB_HOW" in
  finishes)
    trap 'rm -f "$lock"; exit 1' HUP INT TERM
    : >"$lock"
    signal_orvel
    sleep 0.3
    rm -f "$lock"
    exec "$GIT_STUB_REAL" "$@" ;;
  outlives)
    "$GIT_STUB_REAL" "$@" || exit
    signal_orvel
    sleep 60 ;;
  never)
    signal_orvel
    exec sleep 60 ;;
esac
exit 1
)sh";

/// Puts the stub in place of `git` in `sandbox` (the real one is found on
/// this process's PATH); `state` is a folder of its own for its count.
inline void use_git_write_stub(Sandbox& sandbox, const std::filesystem::path& state) {
  const std::string real = find_on_path("git");
  ASSERT_FALSE(real.empty());
  std::filesystem::create_directories(state);
  std::filesystem::remove(sandbox.bin() / "git");
  std::ofstream(sandbox.bin() / "git") << kGitWriteStub;
  std::filesystem::permissions(sandbox.bin() / "git", std::filesystem::perms::owner_all);
  sandbox.set_env("GIT_STUB_REAL", real);
  sandbox.set_env("GIT_STUB_DIR", state.string());
  sandbox.set_env("GIT_STUB_AT", std::nullopt);
}

/// Aims the next run's write numbered `at` (from 1), sending `signal` (its
/// name, "INT") to orvel's whole group, as Ctrl-C does, or with `group`
/// false to orvel alone.
inline void aim_git_write(Sandbox& sandbox, const std::filesystem::path& state, int at, AimedWrite how,
                          const std::string& signal = "INT", bool group = true) {
  std::filesystem::remove(state / "writes");
  sandbox.set_env("GIT_STUB_AT", std::to_string(at));
  sandbox.set_env("GIT_STUB_HOW", how == AimedWrite::kFinishes          ? "finishes"
                                  : how == AimedWrite::kOutlivesTheWait ? "outlives"
                                                                        : "never");
  sandbox.set_env("GIT_STUB_SIGNAL", signal);
  sandbox.set_env("GIT_STUB_TARGET", group ? "group" : "program");
}

/// Lets every write of the next runs through.
inline void unaim_git_write(Sandbox& sandbox) { sandbox.set_env("GIT_STUB_AT", std::nullopt); }

/// What the terminal shows before the stop line when the aimed write meets
/// the signal `how`: a Git still running past a moment of the wait is named.
inline std::string said_while_git_writes(AimedWrite how) {
  return how == AimedWrite::kFinishes ? "" : "waiting for git to finish writing (at most 3 s)\n";
}

}  // namespace orvel::testing
