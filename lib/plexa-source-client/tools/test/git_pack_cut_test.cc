// A pack another process cuts short in place while the session has it
// mapped (`truncate`, `cp` over it, `rsync --inplace`): the call that reads
// past the new end fails, and the process and its other sources go on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "lib/plexa-source-client/tools/test/git_tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::GitRepo;
using testing::HandleOut;
using testing::PinnedRun;

/// Letters at random, a text zlib shrinks by less than half, so that each
/// file takes most of its size in the pack.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\n');
  for (std::size_t i = 0; i < size; ++i)
    if (i % 64 != 63) bytes[i] = static_cast<char>('a' + random() % 26);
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
  std::filesystem::path index() const { return std::filesystem::path(pack()).replace_extension(".idx"); }
};

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

/// A file of the pack cut short, and how much of it stays.
struct Cut {
  const char* what;
  bool index;
  std::uint64_t (*kept)(std::uint64_t size);
};

// Every call that may have read a file cut short, by any amount, fails as
// unavailable, never as a denial and never with what the cut hid: the call
// that met it, and a later one on another handle that reads the zeros the
// first left in the maps every handle shares, without a fault of its own.
// Once the file is whole again in place, the next call and the next pin are
// served as the repository now is, while the handle that saw the cut is
// still out.
TEST(GitPackCut, EveryCallThatMayHaveReadACutFileFailsUntilItIsWholeAgain) {
  const Cut cuts[] = {
      // Under a page, the common case: no read faults, zeros past the end.
      {"an index cut within its one page", true, [](std::uint64_t size) { return size / 2; }},
      {"a pack cut by whole pages", false, [](std::uint64_t) -> std::uint64_t { return 4096; }},
      // Only its checksum is gone: what the calls read is whole, yet the
      // file is not what was mapped.
      {"a pack cut by a few bytes", false, [](std::uint64_t size) { return size - 7; }},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    PackedRepo cut_one;
    PackedRepo other;
    PinnedRun cut_run(cut_one.repo.tree.root());
    PinnedRun other_run(other.repo.tree.root());
    ASSERT_TRUE(cut_run.pin && other_run.pin);
    const std::string data5 = file_bytes(cut_one.repo.tree.path("data-5.bin"));
    ASSERT_TRUE(dispatch_tool_call(cut_run.context(1), read_call("data-5.bin")).ok());

    // A handle out on another thread the whole time, as another job's call
    // would be, holds the library's record of the pack and its maps.
    std::promise<void> release;
    std::promise<void> leased;
    std::thread holder([&] {
      auto lease = cut_run.pin->open_repository();
      EXPECT_TRUE(lease.ok());
      leased.set_value();
      release.get_future().wait();
    });
    leased.get_future().wait();

    const std::filesystem::path file = cut.index ? cut_one.index() : cut_one.pack();
    const std::string whole = file_bytes(file);
    std::filesystem::resize_file(file, cut.kept(whole.size()));
    for (const char* path : {"data-5.bin", "data-6.bin", "note.md"}) {
      SCOPED_TRACE(path);
      auto after = dispatch_tool_call(cut_run.context(1), read_call(path));
      ASSERT_FALSE(after.ok()) << "served over a cut file";
      EXPECT_EQ(after.error().error.code, SourceErrorCodeV1::source_unavailable) << after.error().error.message;
    }
    auto served = dispatch_tool_call(other_run.context(1), read_call("note.md"));
    EXPECT_TRUE(served.ok()) << served.error().error.message;

    // Restored in full, as a copy over it restores it.
    std::ofstream(file, std::ios::binary) << whole;
    auto restored = dispatch_tool_call(cut_run.context(1), read_call("data-5.bin"));
    ASSERT_TRUE(restored.ok()) << restored.error().error.message;
    const std::string& text = std::get<SourceTextPayloadV1>(restored->result.payload).text;
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(data5.starts_with(text)) << "read as the file now is";
    PinnedRun next_job(cut_one.repo.tree.root());
    ASSERT_TRUE(next_job.pin);
    EXPECT_TRUE(dispatch_tool_call(next_job.context(1), read_call("note.md")).ok());
    release.set_value();
    holder.join();
  }
}

/// How a file cut short is made whole again.
enum class Restore { InPlace, ByRename };

void restore(const std::filesystem::path& file, const std::string& whole, Restore how) {
  if (how == Restore::InPlace) {
    std::ofstream(file, std::ios::binary) << whole;
    return;
  }
  // As a backup tool or `git` itself puts a file in place: a new file
  // renamed over the old.
  const std::filesystem::path made = file.string() + ".restoring";
  std::ofstream(made, std::ios::binary) << whole;
  std::filesystem::rename(made, file);
}

struct CutThenRestored {
  const char* what;
  bool index;
  /// Of the file's size, what the cut keeps.
  double kept;
  Restore how;
  /// Whether another job's call holds a handle the whole time.
  bool held;
};

// A file cut short under a run, met by its calls (each of which finds the
// packs anew, from the files as they are then), then made whole again: the
// first call after, of the same run as of a new one, is served with what
// the file holds, however it was restored and whether or not another job
// held the pack's old record the whole time.
TEST(GitPackCut, AFileMadeWholeAfterCallsMetItsCutIsServedFromTheNextCallOn) {
  const CutThenRestored cases[] = {
      {"a pack cut at 13 %, copied back over it", false, 0.13, Restore::InPlace, false},
      {"a pack cut at 24 %, renamed back", false, 0.24, Restore::ByRename, false},
      {"a pack cut at 96 %, copied back, another job out", false, 0.96, Restore::InPlace, true},
      {"a pack cut at 13 %, renamed back, another job out", false, 0.13, Restore::ByRename, true},
      {"an index cut at half, copied back", true, 0.5, Restore::InPlace, false},
      {"an index cut at half, renamed back, another job out", true, 0.5, Restore::ByRename, true},
  };
  for (const CutThenRestored& c : cases) {
    SCOPED_TRACE(c.what);
    PackedRepo packed;
    PinnedRun run(packed.repo.tree.root());
    ASSERT_TRUE(run.pin);
    const std::string data5 = file_bytes(packed.repo.tree.path("data-5.bin"));
    ASSERT_TRUE(dispatch_tool_call(run.context(1), read_call("data-5.bin")).ok());
    std::optional<HandleOut> other_job;
    if (c.held) other_job.emplace(run);

    const std::filesystem::path file = c.index ? packed.index() : packed.pack();
    const std::string whole = file_bytes(file);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::resize_file(file, static_cast<std::uint64_t>(static_cast<double>(whole.size()) * c.kept));
    for (const char* path : {"data-5.bin", "note.md", "data-6.bin"}) {
      auto cut = dispatch_tool_call(run.context(1), read_call(path));
      ASSERT_FALSE(cut.ok()) << path << " served over a cut file";
      EXPECT_EQ(cut.error().error.code, SourceErrorCodeV1::source_unavailable) << cut.error().error.message;
    }

    restore(file, whole, c.how);
    for (const char* path : {"data-5.bin", "data-6.bin"}) {
      auto restored = dispatch_tool_call(run.context(1), read_call(path));
      ASSERT_TRUE(restored.ok()) << path << ": " << restored.error().error.message;
      const std::string& text = std::get<SourceTextPayloadV1>(restored->result.payload).text;
      EXPECT_FALSE(text.empty()) << path;
      EXPECT_TRUE(file_bytes(packed.repo.tree.path(path)).starts_with(text)) << path << " read as the file now is";
    }
    PinnedRun next_job(packed.repo.tree.root());
    ASSERT_TRUE(next_job.pin) << "a new job pins the restored repository";
    auto next = dispatch_tool_call(next_job.context(1), read_call("data-5.bin"));
    ASSERT_TRUE(next.ok()) << next.error().error.message;
    EXPECT_TRUE(data5.starts_with(std::get<SourceTextPayloadV1>(next->result.payload).text));
  }
}

}  // namespace
}  // namespace orvel::source_client
