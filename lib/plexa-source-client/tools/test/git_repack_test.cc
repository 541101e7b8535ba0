// A repository a developer commits to and repacks while jobs read it: the
// packs a repack removes are let go by the session once no call reads
// them, and every job reads what its pin names from the packs as they now
// are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-source-client/tools/test/git_tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::GitRepo;
using testing::HandleOut;
using testing::PinnedRun;

SourceToolCallV1 read_of(const std::string& path) {
  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.arguments = SourceReadArgumentsV1{path, std::nullopt, std::nullopt};
  return call;
}

std::string text_read(const ToolOutcome& outcome) {
  if (!outcome.ok()) return "refused: " + outcome.error().error.message;
  return std::get<SourceTextPayloadV1>(outcome->result.payload).text;
}

/// The descriptors of this process open on files below `dir` that have
/// since been removed.
std::size_t removed_files_held_below(const std::filesystem::path& dir) {
  std::size_t held = 0;
  const std::string prefix = std::filesystem::canonical(dir).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[4096];
    const ssize_t got = ::readlink(entry.path().c_str(), target, sizeof target);
    if (got <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(got));
    if (link.starts_with(prefix) && link.ends_with(" (deleted)")) ++held;
  }
  return held;
}

// Rounds of commit, amend and a repack (full, with a bitmap, or written
// into a multi-pack index) while a job that pinned the first commit reads
// on, and each round's new job pins the new one, with another job's call
// out across the repack. The packs the repacks removed are let go by the
// handle in use and by those waiting between calls alike: a handful at
// most are held at any time, none once the calls have ended, however many
// rounds ran; and every job still reads what its own commit holds.
TEST(GitRepack, PacksARepackRemovedAreLetGoWhileJobsOverlap) {
  GitRepo repo;
  repo.tree.write("first.md", "the first commit\n");
  repo.commit_all("first");
  repo.git.ok(repo.tree.root(), {"gc", "-q", "--prune=now"});
  const std::filesystem::path packs = repo.tree.path(".git/objects/pack");
  PinnedRun first_job(repo.tree.root());
  ASSERT_TRUE(first_job.pin);

  std::vector<std::size_t> held;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "round-" + std::to_string(round) + ".md";
    repo.tree.write(name, "written in round " + std::to_string(round) + "\n");
    repo.commit_all("round");
    // Of another size than what was committed: Git may take a file of the
    // same size and second for unchanged.
    repo.tree.write(name, "then amended in round " + std::to_string(round) + "\n");
    repo.git.ok(repo.tree.root(), {"commit", "-q", "-a", "--amend", "-m", "round, amended"});
    PinnedRun job(repo.tree.root());
    ASSERT_TRUE(job.pin);
    EXPECT_EQ(text_read(dispatch_tool_call(job.context(1), read_of(name))),
              "then amended in round " + std::to_string(round) + "\n");
    {
      const HandleOut other_job(job);
      switch (round % 3) {
        case 0:
          repo.git.ok(repo.tree.root(), {"repack", "-a", "-d", "-q"});
          break;
        case 1:
          repo.git.ok(repo.tree.root(), {"repack", "-a", "-d", "-b", "-q"});
          break;
        default:
          repo.git.ok(repo.tree.root(), {"repack", "-a", "-d", "-q"});
          repo.git.ok(repo.tree.root(), {"multi-pack-index", "write"});
          break;
      }
      repo.git.ok(repo.tree.root(), {"prune", "--expire=now"});
      EXPECT_EQ(text_read(dispatch_tool_call(first_job.context(1), read_of("first.md"))), "the first commit\n");
      EXPECT_EQ(text_read(dispatch_tool_call(job.context(1), read_of(name))),
                "then amended in round " + std::to_string(round) + "\n");
      held.push_back(removed_files_held_below(packs));
    }
  }
  EXPECT_EQ(text_read(dispatch_tool_call(first_job.context(1), read_of("first.md"))), "the first commit\n");
  for (std::size_t round = 0; round < held.size(); ++round)
    EXPECT_LE(held[round], 2u) << "removed packs held open in round " << round;
  EXPECT_EQ(removed_files_held_below(packs), 0u) << "removed packs held open once every call ended";
}

}  // namespace
}  // namespace orvel::source_client
