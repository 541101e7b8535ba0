#include "lib/base/atomic_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/ending.h"
#include "lib/base/finish_on_signal.h"
#include "test/support/file_state.h"
#include "test/support/sent_to_self.h"
#include "test/support/wait_until.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::slurp;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }

  static void put(const fs::path& p, const std::string& text, mode_t bits) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), bits);
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicFileTest, ModeRules) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
    FileMode mode;
    mode_t want;
  };
  const Case cases[] = {
      {"new file, umask applies", std::nullopt, {0666, false}, 0644},
      {"existing file keeps its mode", 0640, {0666, false}, 0640},
      {"existing world-readable file keeps it", 0604, {0666, false}, 0604},
      {"new secret", std::nullopt, {0600, true}, 0600},
      {"loose secret is tightened", 0644, {0600, true}, 0600},
      {"exact mode beats the umask", std::nullopt, {0660, true}, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir_ / "f";
    fs::remove(p);
    if (c.existing) put(p, "old", *c.existing);
    ASSERT_TRUE(write_file_atomic(p, "new\ncontent", c.mode));
    EXPECT_EQ(slurp(p), "new\ncontent");
    EXPECT_EQ(mode_of(p), c.want);
    EXPECT_EQ(entries(), 1u) << "no temporary file may be left behind";
  }
}

TEST_F(AtomicFileTest, FollowsASymbolicLinkAndKeepsIt) {
  fs::create_directory(dir_ / "real");
  put(dir_ / "real" / "config", "old", 0644);
  fs::create_symlink("real/config", dir_ / "config");
  ASSERT_TRUE(write_file_atomic(dir_ / "config", "new", {}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "config"));
  EXPECT_EQ(slurp(dir_ / "real" / "config"), "new");
}

TEST_F(AtomicFileTest, NotFollowingReplacesTheLinkAndLeavesItsTarget) {
  fs::create_directory(dir_ / "outside");
  put(dir_ / "outside" / "secret", "theirs", 0700);
  fs::create_symlink("outside/secret", dir_ / "SKILL.md");
  ASSERT_TRUE(write_file_atomic(dir_ / "SKILL.md", "ours", {0666, false, false}));
  EXPECT_FALSE(fs::is_symlink(dir_ / "SKILL.md"));
  EXPECT_EQ(slurp(dir_ / "SKILL.md"), "ours");
  EXPECT_EQ(mode_of(dir_ / "SKILL.md"), 0644u) << "the link's target lends no mode";
  EXPECT_EQ(slurp(dir_ / "outside" / "secret"), "theirs");
  EXPECT_EQ(mode_of(dir_ / "outside" / "secret"), 0700u);
}

// A signal that ends the process while replacements are staged: those
// staged to go with a signal are removed first (two at once, and also when
// a step that finishes on a first signal is ended by a second), one left
// on signal stays for a later run to find, and the files keep their bytes.
TEST_F(AtomicFileTest, StagedCopiesMeantToGoWithASignalGoWithTheProcess) {
  struct Case {
    const char* name;
    int signal;
    bool finishing;
  } cases[] = {
      {"a kill", SIGTERM, false},
      {"Ctrl-C", SIGINT, false},
      {"a second Ctrl-C while a step finishes", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir_ / "secrets", "old", 0600);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      std::optional<FinishOnSignal> stop;
      if (c.finishing) stop.emplace("the step", "cut");
      Result<StagedFile> secrets =
          StagedFile::write(dir_ / "secrets", "new", {0600, true}, StagedFile::OnSignal::Removed);
      Result<StagedFile> index = StagedFile::write(dir_ / "index", "new", {}, StagedFile::OnSignal::Removed);
      Result<StagedFile> left = StagedFile::write(dir_ / "left", "new", {});
      Result<StagedFile> cut = StagedFile::write(dir_ / "cut", "new", {}, StagedFile::OnSignal::Removed);
      if (!secrets || !index || !left || !cut) ::_exit(99);
      cut->leave_on_signal();
      testing::send_to_self(c.signal);
      if (c.finishing) testing::send_to_self(c.signal);
      wait_if_ending();
      ::_exit(98);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    std::vector<std::string> staged;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp-") == std::string::npos) continue;
      staged.push_back(name.substr(0, name.find(".tmp-")));
      fs::remove(entry.path());
    }
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(staged, (std::vector<std::string>{".cut", ".left"}));
    EXPECT_EQ(slurp(dir_ / "secrets"), "old");
  }
}

// A process that has ended: its id names nobody, for now.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Leftovers are judged by the writer's lock, which the kernel keeps for
// every process whatever id it goes by, and only then by its name: what no
// writer holds and whose writer is gone (or that is past any write) goes;
// a held one, a link and every file that merely looks like one stay.
TEST_F(AtomicFileTest, OnlyTemporariesTheirWritersLeftAreRemoved) {
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getppid());
  const std::string hex = "0123456789abcdef";
  put(dir_ / "f", "kept", 0644);
  put(dir_ / "outside", "theirs", 0644);
  const std::vector<std::string> gone = {
      ".f.tmp-" + dead + "-" + hex,             // killed mid-write
      ".f.tmp-" + live + "-fedcba9876543210",  // its id since taken, and past any write
  };
  const std::vector<std::string> kept = {
      ".f.tmp-" + dead + "-0000000000000000",  // held by a writer its id does not show
      ".f.tmp-" + live + "-" + hex,            // a writer of a build that took no lock
      ".f.tmp-" + dead + "-ffffffffffffffff",  // a link
      ".f.tmp-" + dead + "-1111111111111111",  // a folder
      ".f.tmp-" + dead + "-2222222222222222",  // a named pipe
      ".f.tmp-notes", ".f.tmp-" + dead + "-0123", ".f.tmp-0" + dead + "-" + hex,
      ".f.tmp-" + dead + "-0123456789ABCDEF", ".g.tmp-" + dead + "-" + hex,
  };
  for (const std::string& name : gone) put(dir_ / name, "new", 0644);
  for (std::size_t i = 0; i < 2; ++i) put(dir_ / kept[i], "new", 0644);
  const struct timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / gone[1]).c_str(), hour_ago, 0), 0);
  fs::create_symlink("outside", dir_ / kept[2]);
  fs::create_directory(dir_ / kept[3]);
  ASSERT_EQ(::mkfifo((dir_ / kept[4]).c_str(), 0644), 0);
  for (std::size_t i = 5; i < kept.size(); ++i) put(dir_ / kept[i], "mine", 0644);
  const int holder = ::open((dir_ / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  remove_abandoned_temporaries(dir_ / "f");
  ::close(holder);

  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::vector<std::string> want = kept;
  want.insert(want.end(), {"f", "outside"});
  std::sort(left.begin(), left.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(slurp(dir_ / "outside"), "theirs");
  EXPECT_EQ(slurp(dir_ / "f"), "kept");
}

TEST_F(AtomicFileTest, MissingDirectoryIsTheOsError) {
  Status s = write_file_atomic(dir_ / "absent" / "f", "x", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "No such file or directory (os error 2)");
}

TEST_F(AtomicFileTest, LockIsExclusiveBetweenProcessesAndKeepsTheFile) {
  fs::path lock = dir_ / "x.lock";
  put(lock, "keep", 0600);
  {
    Result<LockFile> held = LockFile::acquire(lock);
    ASSERT_TRUE(held);
    EXPECT_EQ(slurp(lock), "keep") << "a lock file is never truncated";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = ::open(lock.c_str(), O_RDWR);
      _exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock";
  }
  // Released with the guard.
  int fd = ::open(lock.c_str(), O_RDWR);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(AtomicFileTest, LockInAMissingDirectoryFails) {
  Result<LockFile> lock = LockFile::acquire(dir_ / "absent" / "x.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().os_code(), ENOENT);
}

// A lock held elsewhere (another open of the file counts as another
// holder): the wait says so once, names the holder, and ends at its bound,
// at Ctrl-C or when the holder lets go, whichever comes first.
TEST_F(AtomicFileTest, AHeldLockIsWaitedForVisiblyAndNotForEver) {
  const fs::path path = dir_ / "x.lock";
  Result<LockFile> held = LockFile::acquire(path);
  ASSERT_TRUE(held);
  const std::string holder = " by process " + std::to_string(::getpid()) + " (";

  std::vector<std::string> told;
  LockWait quick{std::chrono::milliseconds(20), std::chrono::milliseconds(200),
                 [&](const std::string& line) { told.push_back(line); }};
  Result<LockFile> gave_up = LockFile::acquire(path, 0600, quick);
  ASSERT_FALSE(gave_up);
  // The caller's context names the lock: its path is in the error once.
  const std::string& gave_up_text = gave_up.error().message();
  EXPECT_EQ(gave_up_text.rfind("gave up after 1 s: the lock is still held" + holder, 0), 0u) << gave_up_text;
  EXPECT_TRUE(gave_up_text.ends_with("); nothing was stored")) << gave_up_text;
  EXPECT_FALSE(gave_up.error().stopped_at_ctrl_c());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("waiting for the lock " + path.string() + ", held" + holder, 0), 0u) << told[0];
  EXPECT_NE(told[0].find("Ctrl-C stops waiting"), std::string::npos) << told[0];

  // Ctrl-C once the wait has said so. As in the program, the ending takes
  // the signals before a thread starts.
  take_ending_signals();
  std::atomic<bool> waiting{false};
  LockWait patient{std::chrono::milliseconds(0), std::chrono::minutes(1),
                   [&](const std::string&) { waiting = true; }};
  std::thread interrupter([&] {
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(::getpid(), SIGINT);
  });
  Result<LockFile> stopped = LockFile::acquire(path, 0600, patient);
  interrupter.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stopped waiting at Ctrl-C; nothing was stored");
  EXPECT_TRUE(stopped.error().context("lock " + path.string()).stopped_at_ctrl_c());

  // Let go while another waits: that one has it, and a short wait says
  // nothing; the Ctrl-C that stopped the wait before does not stop this one.
  told.clear();
  LockWait quiet{std::chrono::minutes(1), std::chrono::minutes(1),
                 [&](const std::string& line) { told.push_back(line); }};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Result<LockFile> released = std::move(held);
  });
  Result<LockFile> taken = LockFile::acquire(path, 0600, quiet);
  releaser.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(told.empty());
}

// A lock file removed and made again while a run waits on it: when the
// old holder lets go, the waiter does not take the lock of a file the path
// no longer names while another process holds the new one; it waits for
// the new one (and says so again), then holds the lock on the file the
// path names.
TEST_F(AtomicFileTest, ALockFileReplacedDuringTheWaitIsWaitedForAgain) {
  const fs::path path = dir_ / "x.lock";
  std::optional<LockFile> first(LockFile::acquire(path).value());
  std::atomic<int> waits{0};
  LockWait counted{std::chrono::milliseconds(0), std::chrono::minutes(1), [&](const std::string&) { ++waits; }};
  Result<LockFile> waiter = Error("not yet");
  std::thread waiting([&] { waiter = LockFile::acquire(path, 0600, counted); });
  ASSERT_TRUE(testing::wait_until([&] { return waits == 1; }));
  fs::remove(path);
  std::optional<LockFile> second(LockFile::acquire(path).value());
  first.reset();
  ASSERT_TRUE(testing::wait_until([&] { return waits == 2; })) << "the waiter took the lock of the removed file";
  second.reset();
  waiting.join();
  ASSERT_TRUE(waiter);
  const int fd = ::open(path.c_str(), O_RDWR);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock held is not on the file the path names";
  ::close(fd);
}

}  // namespace
}  // namespace orvel
