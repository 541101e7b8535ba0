#include "lib/plexa-source-client/git/git_mapped_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

constexpr std::size_t kFileBytes = 64 * 1024;
constexpr std::size_t kKeptBytes = 4096;

/// A file of `kFileBytes` of 'x' open read-only, and the tree that holds it.
struct CutFile {
  testing::TempTree tree;
  std::filesystem::path path = tree.write("pack", std::string(kFileBytes, 'x'));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ~CutFile() { ::close(fd); }
  /// What another process does to a file in place (`truncate -s`).
  void cut() const { std::filesystem::resize_file(path, kKeptBytes); }
};

/// The byte at `offset` of `map`, read as the library reads its windows.
char read_at(const void* map, std::size_t offset) {
  return static_cast<const volatile char*>(map)[offset];
}

TEST(GitMappedFiles, AReadPastTheEndOfAFileCutUnderItsMapReadsZerosAndIsTheThreadsCut) {
  install_git_map_fault_handler();
  for (const int flags : {MAP_SHARED, MAP_PRIVATE}) {
    SCOPED_TRACE(flags == MAP_SHARED ? "shared" : "private");
    CutFile file;
    ASSERT_GE(file.fd, 0);
    void* map = orvel_git_mmap(nullptr, kFileBytes, PROT_READ, flags, file.fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(read_at(map, kFileBytes - 1), 'x') << "read before the cut";
    file.cut();
    const GitMapCutWatch watch;
    EXPECT_EQ(read_at(map, 0), 'x') << "what the file still holds reads as before";
    EXPECT_FALSE(watch.cut());

    std::uint64_t other_thread_cuts = 1;
    std::thread([&] { other_thread_cuts = git_map_cuts_on_thread(); }).join();
    EXPECT_EQ(read_at(map, kKeptBytes + 10), '\0');
    EXPECT_TRUE(watch.cut());
    EXPECT_EQ(other_thread_cuts, 0u);
    // A page cut once reads as zeros without a fault; every other page past
    // the end faults on its own.
    const std::uint64_t after_one = git_map_cuts_on_thread();
    EXPECT_EQ(read_at(map, kKeptBytes + 20), '\0');
    EXPECT_EQ(git_map_cuts_on_thread(), after_one);
    EXPECT_EQ(read_at(map, kFileBytes - 1), '\0');
    EXPECT_EQ(git_map_cuts_on_thread(), after_one + 1);
    EXPECT_EQ(orvel_git_munmap(map, kFileBytes), 0);
  }
}

// A file cut within its last page raises no fault: what lay past the new
// end reads as zeros. Every call that reads below the file's object
// directory finds the cut from the file's size, on whatever thread, and a
// call that reads elsewhere is not failed by it. Once the file is whole
// again in place, a call that begins then reads it whole and is served,
// while one that read across the cut and the restore is not.
TEST(GitMappedFiles, ACutOfAnySizeIsFoundByEveryCallThatReadsBelowItsDirectory) {
  testing::TempTree tree;
  const std::filesystem::path path = tree.write("objects/pack/pack-1.idx", std::string(3000, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  note_git_file_opened(fd, path.c_str());
  void* map = orvel_git_mmap(nullptr, 3000, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto here = std::make_shared<const GitObjectDirs>(GitObjectDirs{(tree.root() / "objects").string()});
  const auto elsewhere = std::make_shared<const GitObjectDirs>(GitObjectDirs{(tree.root() / "other").string()});
  const auto call_reading = [&](const std::shared_ptr<const GitObjectDirs>& dirs, std::size_t at) {
    const GitReadCutCheck call;
    note_git_object_dirs(dirs);
    const char read = read_at(map, at);
    return std::pair{read, call.cut()};
  };

  EXPECT_EQ(call_reading(here, 2000), std::pair('x', false));
  std::optional<GitReadCutCheck> across;
  across.emplace();
  note_git_object_dirs(here);
  std::filesystem::resize_file(path, 1000);
  const GitMapCutWatch no_fault;
  EXPECT_EQ(call_reading(here, 2000), std::pair('\0', true));
  EXPECT_EQ(call_reading(elsewhere, 10), std::pair('x', false));
  std::pair<char, bool> other_thread;
  std::thread([&] { other_thread = call_reading(here, 10); }).join();
  EXPECT_EQ(other_thread, std::pair('x', true)) << "what the cut left is no call's to serve";
  EXPECT_FALSE(no_fault.cut());

  std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
  EXPECT_EQ(call_reading(here, 2000), std::pair('x', false));
  EXPECT_TRUE(across->cut());
  across.reset();
  EXPECT_EQ(orvel_git_munmap(map, 3000), 0);
  ::close(fd);
}

// The pages a fault left as zeros hold in the map every handle shares
// until the file is whole again: then they are the file's once more.
TEST(GitMappedFiles, PagesAFaultLeftAsZerosAreTheFilesAgainOnceItIsWhole) {
  install_git_map_fault_handler();
  testing::TempTree tree;
  const std::string whole(kFileBytes, 'x');
  const std::filesystem::path path = tree.write("objects/pack/pack-1.pack", whole);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  note_git_file_opened(fd, path.c_str());
  void* map = orvel_git_mmap(nullptr, kFileBytes, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto dirs = std::make_shared<const GitObjectDirs>(GitObjectDirs{(tree.root() / "objects").string()});
  std::filesystem::resize_file(path, kKeptBytes);
  {
    const GitReadCutCheck faulted;
    note_git_object_dirs(dirs);
    EXPECT_EQ(read_at(map, kFileBytes - 1), '\0');
    EXPECT_TRUE(faulted.cut());
  }
  std::ofstream(path, std::ios::binary) << whole;
  {
    const GitReadCutCheck after;
    note_git_object_dirs(dirs);
    EXPECT_EQ(read_at(map, kFileBytes - 1), 'x');
    EXPECT_FALSE(after.cut());
  }
  EXPECT_EQ(orvel_git_munmap(map, kFileBytes), 0);
  ::close(fd);
}

// Only maps made for the library are the library's reads: a fault in any
// other map, or in one the library has let go, ends the process as before.
TEST(GitMappedFilesDeathTest, AFaultInAnyOtherMapStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_git_map_fault_handler();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own handler was there before, and reports the fault.
  const auto ended_by_the_fault = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
  const char* const said = "BUS";
#else
  const auto ended_by_the_fault = ::testing::KilledBySignal(SIGBUS);
  const char* const said = "";
#endif
  for (const bool made_for_library : {false, true}) {
    SCOPED_TRACE(made_for_library ? "a map the library let go" : "a map of the program's own");
    EXPECT_EXIT(
        {
          CutFile file;
          void* map = made_for_library ? orvel_git_mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, file.fd, 0)
                                       : ::mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, file.fd, 0);
          if (made_for_library) {
            // Forgotten, then mapped again at the same place by someone else.
            orvel_git_munmap(map, kFileBytes);
            map = ::mmap(map, kFileBytes, PROT_READ, MAP_SHARED | MAP_FIXED, file.fd, 0);
          }
          file.cut();
          (void)read_at(map, kFileBytes - 1);
          std::_Exit(0);
        },
        ended_by_the_fault, said);
  }
}

}  // namespace
}  // namespace orvel::source_client
