// A pack another process cuts short in place while the session has it
// mapped (`truncate`, `cp` over it, `rsync --inplace`): the call that reads
// past the new end fails, and the process and its other sources go on.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "lib/plexa-source-client/tools/test/git_tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::GitRepo;
using testing::PinnedRun;

/// Bytes zlib cannot shrink, so that each file takes its size in the pack.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

/// A repository of one commit in one pack: a small note, then files that
/// lie far past the pack's first page.
struct PackedRepo {
  GitRepo repo;
  PackedRepo() {
    repo.tree.write("note.md", "a note\n");
    for (unsigned i = 0; i < 8; ++i) repo.tree.write("data-" + std::to_string(i) + ".bin", noise(32 * 1024, i));
    repo.commit_all();
    repo.git.ok(repo.tree.root(), {"gc", "-q", "--prune=now"});
  }
  std::filesystem::path pack() const {
    for (const auto& entry : std::filesystem::directory_iterator(repo.tree.path(".git/objects/pack")))
      if (entry.path().extension() == ".pack") return entry.path();
    return {};
  }
};

SourceToolCallV1 read_call(const std::string& path) {
  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.arguments = SourceReadArgumentsV1{path, std::nullopt, std::nullopt};
  return call;
}

TEST(GitPackCut, ACallThatReadsPastTheEndOfAPackCutUnderItFailsAndOtherSourcesGoOn) {
  PackedRepo cut_one;
  PackedRepo other;
  PinnedRun cut_run(cut_one.repo.tree.root());
  PinnedRun other_run(other.repo.tree.root());
  ASSERT_TRUE(cut_run.pin && other_run.pin);
  // The pin read its commit: the pack is mapped.
  const std::filesystem::path pack = cut_one.pack();
  ASSERT_GT(std::filesystem::file_size(pack), 64u * 1024);
  std::filesystem::resize_file(pack, 4096);

  auto cut = dispatch_tool_call(cut_run.context(1), read_call("data-5.bin"));
  ASSERT_FALSE(cut.ok()) << "a read over the cut pack is not served";
  EXPECT_EQ(cut.error().error.code, SourceErrorCodeV1::source_unavailable);
  EXPECT_EQ(cut.error().error.message,
            "the object store could not serve this call: a pack file of the repository was cut short while it was "
            "read");

  // The next call opens the repository as it now is, and fails at its
  // index; the other source serves as before.
  for (const char* path : {"data-5.bin", "data-6.bin"}) {
    auto again = dispatch_tool_call(cut_run.context(1), read_call(path));
    ASSERT_FALSE(again.ok()) << path;
    EXPECT_EQ(again.error().error.code, SourceErrorCodeV1::source_unavailable) << again.error().error.message;
  }
  auto served = dispatch_tool_call(other_run.context(1), read_call("note.md"));
  EXPECT_TRUE(served.ok()) << served.error().error.message;
}

}  // namespace
}  // namespace orvel::source_client
