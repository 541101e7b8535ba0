#pragma once

// What the pin, diff and history tests share: repositories made by real git
// and a run's state for a source pinned from them.

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/git_pin.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"

namespace orvel::source_client::testing {

/// A repository in a temporary tree, on branch "main".
struct GitRepo {
  GitSandbox git;
  TempTree tree;

  GitRepo() { git.ok(tree.root(), {"init", "-q", "-b", "main", "."}); }

  /// Commits everything in the tree; its id.
  std::string commit_all(const std::string& message = "c") {
    git.ok(tree.root(), {"add", "-A"});
    git.ok(tree.root(), {"commit", "-q", "--allow-empty", "-m", message});
    return rev("HEAD");
  }
  std::string rev(const std::string& expression) const {
    std::string out = git.ok(tree.root(), {"rev-parse", expression});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  /// Feeds a `git fast-import` stream, which fixes every name, date and
  /// parent exactly.
  void import(const std::string& stream) const { git.ok(tree.root(), {"fast-import", "--quiet"}, stream); }
};

/// "data" of a fast-import stream.
inline std::string fi_data(std::string_view bytes) {
  return "data " + std::to_string(bytes.size()) + "\n" + std::string(bytes) + "\n";
}

/// One commit of a fast-import stream on `ref`; `committer` is "SECONDS
/// OFFSET". `extra` holds from/merge lines, `ops` the file commands.
inline std::string fi_commit(std::string_view ref, int mark, std::string_view message, std::string_view ops,
                             std::string_view committer = "1700000000 +0000", std::string_view extra = "",
                             std::string_view author = "1700000000 +0000") {
  std::string s = "commit " + std::string(ref) + "\nmark :" + std::to_string(mark) + "\n";
  s += "author A <a@example.com> " + std::string(author) + "\n";
  s += "committer A <a@example.com> " + std::string(committer) + "\n";
  s += fi_data(message);
  s += extra;
  s += ops;
  return s + "\n";
}

/// "M 100644 inline PATH" with its content.
inline std::string fi_file(std::string_view path, std::string_view bytes, std::string_view mode = "100644") {
  return "M " + std::string(mode) + " inline " + std::string(path) + "\n" + fi_data(bytes);
}

/// A run's state for a Git source pinned at its HEAD (or as `options` say).
struct PinnedRun : ToolSource {
  explicit PinnedRun(const std::filesystem::path& root, const PinOptions& options = {}) {
    limits.max_results = 500;
    auto pinned = pin_git_revision(root, policy, file_system, random, options);
    EXPECT_TRUE(pinned.ok()) << (pinned.ok() ? "" : pinned.error().message());
    if (pinned.ok()) pin = std::move(pinned).value();
  }

  /// A call's context with `evidence` ids.
  ToolCallContext context(std::size_t evidence = 10) {
    evidence_ids.clear();
    for (std::size_t i = 0; i < evidence; ++i) evidence_ids.push_back("ev-" + std::to_string(i));
    return ToolSource::context();
  }
};

/// A call of another job that keeps a handle of `run`'s repository out on
/// a thread of its own until it ends.
class HandleOut {
 public:
  explicit HandleOut(const PinnedRun& run) {
    std::promise<void> leased;
    thread_ = std::thread([&run, &leased, done = release_.get_future()] {
      auto lease = run.pin->open_repository();
      EXPECT_TRUE(lease.ok());
      leased.set_value();
      done.wait();
    });
    leased.get_future().wait();
  }
  HandleOut(const HandleOut&) = delete;
  HandleOut& operator=(const HandleOut&) = delete;
  ~HandleOut() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace orvel::source_client::testing
