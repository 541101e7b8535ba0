#pragma once

// What the benches of the source tools share: repositories made with `git`,
// and tool calls made on the blocking pool, as the source client makes them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/blocking_pool.h"
#include "lib/base/subprocess.h"

namespace orvel::bench {

/// `git ARGS` in `repo`, `input` on its standard input, with no
/// configuration but the empty one under `home`; what it printed. A bench
/// whose repository could not be made would measure nothing, so a failure
/// ends it.
inline std::string run_git(const std::filesystem::path& repo, const std::filesystem::path& home,
                           std::vector<std::string> args, std::string input = "") {
  ProcessRequest request;
  request.argv = {"git"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", home.string()},
                 {"GIT_CONFIG_GLOBAL", "/dev/null"},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_DIR", std::nullopt},
                 {"GIT_WORK_TREE", std::nullopt}};
  request.cwd = repo.string();
  request.stdin_mode = StdinMode::Bytes;
  request.stdin_bytes = std::move(input);
  request.stdout_mode = OutputMode::Capture;
  request.stderr_mode = OutputMode::Capture;
  auto out = run_process(request);
  if (!out || !out->success()) {
    std::fprintf(stderr, "git failed: %s\n", out ? out->err.c_str() : out.error().report().c_str());
    std::abort();
  }
  return out->out;
}

/// `work` on a thread of the pool, as the source client runs a tool call.
template <class F>
auto on_pool(F work) {
  static async::BlockingPool pool;
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  if (!pool.submit(async::BlockingPool::Job([&task] { task(); }))) std::abort();
  return result.get();
}

}  // namespace orvel::bench
