/*
 * Exercises the operating-system ports against real temporary trees. It covers bounded reads,
 * status and listings that leave links alone, writes and renames, and removal that never follows
 * links. It also covers confined opens by openat2 and by the component walk, refusal of pipes and
 * sockets, and held roots after their path changes. The rest tests the logical-path mapping, errno
 * classification, random hex, the clock's text and the port bundle. Each test builds its own
 * TempTree, and table-driven tests use SCOPED_TRACE so a failing row names itself.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/plexa-source-client/ports/open_beneath.h"
#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/ports/relative_logical_path.h"
#include "lib/plexa-source-client/ports/source_ports.h"
#include "lib/plexa-source-client/test/support/failing_file_system.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

using testing::FailingFileSystem;
using testing::FsOp;
using testing::TempTree;

// A limit of UINT64_MAX means no real bound, so this reads the whole stream. A failed read is
// recorded as a test failure and yields an empty string, so the caller's comparison fails as well
// instead of dereferencing the error.
std::string read_all(ByteReader& r) {
  Result<LimitedRead> got = read_up_to(r, UINT64_MAX);
  EXPECT_TRUE(got.ok());
  return got.ok() ? got->bytes : "";
}

// Each row traces the one-byte-past rule. With 123456 and limit 5, the sixth byte is read, five
// are kept and truncated is true. With 1 and limit 0, that extra byte alone marks truncation. An
// empty file has nothing past its end, so it is never truncated.
TEST(ReadLimited, ReadsOneBytePastTheLimitToTellExactFromLonger) {
  TempTree tree;
  std::string big(20000, 'x');
  // A repeating a-to-z cycle rather than one letter, so bytes taken from the wrong offset across
  // several buffer refills would fail the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string content;
    std::uint64_t limit;
    // How many leading bytes of content the read must return.
    std::size_t kept;
    bool truncated;
  };
  const Case cases[] = {
      {"12345", 5, 5, false},
      {"123456", 5, 5, true},
      {"1", 0, 0, true},
      {"", 0, 0, false},
      {"", 10, 0, false},
      {big, 8192, 8192, true},  // the limit on the reader's buffer size
      {big, 10000, 10000, true},
      {big, 20000, 20000, false},
      {big, UINT64_MAX, 20000, false},  // the limit + 1 saturates
  };
  OsFileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, limit " + std::to_string(c.limit));
    const auto path = tree.write("f", c.content);
    Result<LimitedRead> got = fs.read_limited(path, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->bytes, c.content.substr(0, c.kept));
    EXPECT_EQ(got->truncated, c.truncated);
  }
  // A missing file fails with the system's ENOENT passed through unchanged.
  Result<LimitedRead> missing = fs.read_limited(tree.path("nope"), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

TEST(OsFileSystem, StatusAndListingDoNotFollowLinksUnlessAsked) {
  TempTree tree;
  tree.write("d/a.md", "hello");
  tree.symlink(tree.path("d"), "link");
  tree.write(std::string("bad\xff") + "name", "x");
  tree.write("plain", "");
  OsFileSystem fs;

  // Entries carry the status of the entry itself, so link is a Symlink although it points at a
  // directory.
  Result<std::vector<DirEntry>> entries = fs.read_dir(tree.root());
  ASSERT_TRUE(entries.ok());
  std::map<std::string, FileKind> kinds;
  // Keyed by name, so the check does not depend on the order the system lists entries in.
  for (const DirEntry& e : *entries) kinds[e.name] = e.metadata.kind;
  // The name that is not UTF-8 is left out, without an error.
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{
                       {"d", FileKind::Directory}, {"link", FileKind::Symlink}, {"plain", FileKind::File}}));

  EXPECT_EQ(fs.symlink_metadata(tree.path("link"))->kind, FileKind::Symlink);
  // metadata follows the link to d, while symlink_metadata above reports the link itself.
  EXPECT_EQ(fs.metadata(tree.path("link"))->kind, FileKind::Directory);
  EXPECT_EQ(fs.metadata(tree.path("d/a.md"))->len, 5u);
  // The link is resolved to d, so the result is the file's real path. A missing last part fails
  // with ENOENT instead of yielding a path.
  EXPECT_EQ(*fs.canonicalize(tree.path("link/a.md")), tree.path("d/a.md"));
  EXPECT_EQ(fs.canonicalize(tree.path("link/missing")).error().os_code(), ENOENT);
  // Listing a regular file fails with the system's ENOTDIR.
  EXPECT_EQ(fs.read_dir(tree.path("plain")).error().os_code(), ENOTDIR);
}

TEST(OsFileSystem, WritesRenamesAndCreatesDirectories) {
  TempTree tree;
  OsFileSystem fs;
  ASSERT_TRUE(fs.create_dir_all(tree.path("x/y/z")).ok());
  ASSERT_TRUE(fs.create_dir_all(tree.path("x/y/z")).ok());  // existing: success
  ASSERT_TRUE(fs.write_file(tree.path("x/f"), "longer content").ok());
  ASSERT_TRUE(fs.write_file(tree.path("x/f"), "short").ok());  // truncates
  ASSERT_TRUE(fs.rename(tree.path("x/f"), tree.path("x/y/g")).ok());
  // Reading back only short shows that the second write dropped the tail of the longer content,
  // and that the rename moved the file into x/y.
  EXPECT_EQ(fs.read_limited(tree.path("x/y/g"), 100)->bytes, "short");
  ASSERT_TRUE(fs.remove_file(tree.path("x/y/g")).ok());
  // A second removal fails with ENOENT instead of succeeding.
  EXPECT_EQ(fs.remove_file(tree.path("x/y/g")).error().os_code(), ENOENT);
  tree.write("file", "");
  // A regular file in the middle of the path makes create_dir_all fail; it is not replaced by a
  // directory.
  EXPECT_FALSE(fs.create_dir_all(tree.path("file/sub")).ok());
}

TEST(OsFileSystem, RemoveDirAllNeverFollowsALink) {
  // victim holds a directory link and a file link that both point into outside, and dir-link
  // points at outside from the top.
  TempTree tree;
  tree.write("outside/keep.txt", "keep");
  tree.write("victim/a/b/c.txt", "x");
  tree.write("victim/top.txt", "x");
  tree.symlink(tree.path("outside"), "victim/a/to-outside");
  tree.symlink(tree.path("outside/keep.txt"), "victim/file-link");
  tree.symlink(tree.path("outside"), "dir-link");
  OsFileSystem fs;

  // A link in the place of the directory: the link goes, its target stays.
  ASSERT_TRUE(fs.remove_dir_all(tree.path("dir-link")).ok());
  // symlink_status is used because exists on the path itself would follow a link and answer for
  // its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.path("dir-link"))));
  // Links inside are removed themselves.
  ASSERT_TRUE(fs.remove_dir_all(tree.path("victim")).ok());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.path("victim"))));
  // The file the links pointed at is intact, so only the links were deleted, never their targets.
  EXPECT_EQ(fs.read_limited(tree.path("outside/keep.txt"), 10)->bytes, "keep");

  // A second removal reports ENOENT, and a regular file is refused with ENOTDIR rather than
  // removed.
  EXPECT_EQ(fs.remove_dir_all(tree.path("victim")).error().os_code(), ENOENT);
  EXPECT_EQ(fs.remove_dir_all(tree.path("outside/keep.txt")).error().os_code(), ENOTDIR);
}

// Both confinements (openat2 and the component walk that stands in for it
// on older kernels) refuse the same paths.
TEST(OpenBeneath, RefusesLinksAndEscapesOnEveryComponent) {
  // secret lies beside src. The links inside src reach it absolutely, reach a file inside src
  // relatively, or stand in for a directory. Every case must either read its expected text or be
  // refused.
  TempTree tree;
  tree.write("secret", "outside");
  tree.write("src/notes/a.md", "inside");
  tree.symlink(tree.path("secret"), "src/abs-link");
  tree.symlink("notes/a.md", "src/rel-link");
  tree.symlink(tree.path("src/notes"), "src/dir-link");
  const auto root = tree.path("src");
  struct Case {
    std::string path;
    std::optional<std::string> content;  // absent: refused
  };
  // notes//a.md opens because the component walk skips an empty middle part. rel-link is refused
  // although its target is inside, because neither open follows any link. notes/../../secret is
  // refused, and the component walk already refuses its first dot-dot.
  const Case cases[] = {
      {"notes/a.md", "inside"},
      {"notes//a.md", "inside"},
      {"abs-link", std::nullopt},
      {"rel-link", std::nullopt},  // even to a file inside the root
      {"dir-link/a.md", std::nullopt},
      {"../secret", std::nullopt},
      {"notes/../../secret", std::nullopt},
      {"notes/missing", std::nullopt},
  };
  // An O_PATH descriptor suffices as the base, since both opens only resolve names relative to it.
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  // Both functions share one signature, so one table runs through each. On a kernel without
  // openat2, open_beneath falls back to the walk, and both rows then test the same code.
  for (const auto& open : {&open_beneath, &open_beneath_by_components}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (open == &open_beneath ? " (openat2)" : " (components)"));
      Result<int> fd = open(root_fd, c.path, OpenedKind::RegularFile, nullptr);
      ASSERT_EQ(fd.ok(), c.content.has_value()) << (fd.ok() ? "" : fd.error().message());
      if (!fd.ok()) continue;
      char buf[32];
      // 32 bytes is more than the expected text, so a single read gets all of it.
      const ssize_t n = ::read(*fd, buf, sizeof buf);
      ::close(*fd);
      // n is checked first, so a failed read of -1 gives an empty string instead of a huge length.
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), *c.content);
    }
  }
  ::close(root_fd);

  OsFileSystem fs;
  // The port's confined open behaves the same way: a file inside reads fully, a link is refused,
  // and so is an absolute logical path.
  Result<std::unique_ptr<ByteReader>> r = fs.open_read_beneath(root, "notes/a.md");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_all(**r), "inside");
  EXPECT_FALSE(fs.open_read_beneath(root, "abs-link").ok());
  EXPECT_FALSE(fs.open_read_beneath(root, "/etc/passwd").ok());
}

// A named pipe, a link to one, and a socket are refused by every open of
// the port at once: none waits for a writer (none ever comes here, so a
// blocking open hangs the test), and a file or directory that is opened
// reads in blocking mode as before.
TEST(OsFileSystem, RefusesSpecialFilesWithoutWaitingOnThem) {
  // Under src: a regular file, a directory, a named pipe, a relative link to the pipe, and a Unix
  // socket.
  TempTree tree;
  tree.write("src/a.md", "text");
  tree.mkdir("src/dir");
  testing::make_fifo(tree.path("src/pipe"));
  tree.symlink("pipe", "src/pipe-link");
  testing::make_unix_socket(tree.path("src/sock"));
  const auto root = tree.path("src");
  OsFileSystem fs;
  // Each special file is tried through all five operations, the path-based ones and the confined
  // ones alike.
  for (const std::string name : {"pipe", "pipe-link", "sock"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs.open_read(root / name).ok());
    EXPECT_FALSE(fs.read_limited(root / name, 10).ok());
    EXPECT_FALSE(fs.read_dir(root / name).ok());
    EXPECT_FALSE(fs.open_read_beneath(root, name).ok());
    EXPECT_FALSE(fs.read_dir_beneath(root, name).ok());
  }
  // The plain open refuses the pipe with the same text that keep_if_kind uses for anything that is
  // neither file nor directory.
  EXPECT_EQ(fs.open_read(root / "pipe").error().message(), "not a regular file");
  // Kind mismatches keep the system's code. A pipe or file asked for as a directory gives ENOTDIR.
  // A directory asked for as a file gives EISDIR.
  EXPECT_EQ(fs.read_dir_beneath(root, "pipe").error().os_code(), ENOTDIR);
  EXPECT_EQ(fs.open_read_beneath(root, "dir").error().os_code(), EISDIR);
  EXPECT_EQ(fs.read_dir_beneath(root, "a.md").error().os_code(), ENOTDIR);

  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  for (const auto& open : {&open_beneath, &open_beneath_by_components}) {
    for (const auto kind : {OpenedKind::RegularFile, OpenedKind::Directory}) {
      // Asked for as a Directory, O_DIRECTORY makes the pipe's open fail at once. Asked for as a
      // RegularFile, O_NONBLOCK lets the pipe's open return without a writer, and keep_if_kind
      // then closes it and refuses.
      EXPECT_FALSE(open(root_fd, "pipe", kind, nullptr).ok());
      EXPECT_FALSE(open(root_fd, "sock", kind, nullptr).ok());
    }
    for (const auto& [name, kind] : {std::pair{"a.md", OpenedKind::RegularFile}, {"dir", OpenedKind::Directory}}) {
      Result<int> fd = open(root_fd, name, kind, nullptr);
      ASSERT_TRUE(fd.ok()) << name;
      // Once accepted, the descriptor has O_NONBLOCK cleared by keep_if_kind, so later reads block
      // normally.
      EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << name;
      ::close(*fd);
    }
  }
  ::close(root_fd);
}

// A held root stays the directory it was held as: its path coming to name
// another directory, or none, is told; links inside are followed only while
// they stay inside; and a file's size is known from its open.
// Both the admission of a path and a held root's resolution of a link end
// here: a target it gives no logical path is refused as outside the root.
TEST(RelativeLogicalPath, IsThePathBelowTheRootOrNothing) {
  struct Case {
    std::string root, path;
    std::optional<std::string> want;
  };
  // Matching is by element, so a path shorter than the root, or beside it, has no logical path.
  // Redundant slashes and dot are dropped, and dot-dot after the root is refused. A component
  // below the root that fails UTF-8 validation refuses the whole path. With root slash, the root
  // element itself is matched, which leaves etc/x.
  const Case cases[] = {
      {"/data/notes", "/data/notes", ""},
      {"/data/notes/", "/data/notes", ""},
      {"/data/notes", "/data/notes/a/b.md", "a/b.md"},
      {"/data/notes", "/data/notes/./a", "a"},
      {"/data/notes", "/data/notes//a/", "a"},
      {"/data/notes", "/data//notes/a", "a"},
      {"/data/notes", "/data/notes2/a", std::nullopt},
      {"/data/notes", "/data", std::nullopt},
      {"/data/notes", "/data/notes/../x", std::nullopt},
      {"/data/notes", "/other/notes/a", std::nullopt},
      {"/data/notes", "/data/notes/caf\xc3\xa9.md", "caf\xc3\xa9.md"},
      {"/data/notes", "/data/notes/caf\xe9.md", std::nullopt},
      {"/data/notes", "/data/notes/caf\xe9/inner.md", std::nullopt},
      {"/data/caf\xe9", "/data/caf\xe9/a.md", "a.md"},  // only what lies below the root is named
      {"/", "/etc/x", "etc/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_logical_path(c.root, c.path), c.want) << c.root << " " << c.path;
}

// What a failed call of the system proves: only a path that names nothing
// is a loss; what the process ran out of is told in its own words and
// proves nothing of the file; anything else proves nothing either and keeps
// the system's words.
TEST(OsFailure, OnlyAPathThatNamesNothingIsProofAndShortagesSayWhatRanOut) {
  struct Case {
    int errnum;
    bool proves_absence;
    const char* reason;  // null: the system's own text
  };
  // ELOOP, ENOSPC, EIO and EACCES neither prove absence nor count as a shortage, so reason_of
  // keeps the error's own message for them.
  const Case cases[] = {
      {ENOENT, true, nullptr},
      {ENOTDIR, true, nullptr},
      {EMFILE, false, "this process has no file descriptor left"},
      {ENFILE, false, "this machine has no file descriptor left"},
      {ENOMEM, false, "this process has no memory left"},
      {EACCES, false, nullptr},
      {EIO, false, nullptr},
      {ENOSPC, false, nullptr},
      {ELOOP, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    // Error::os sets os_code, so is_shortage and reason_of take the errno branch.
    const Error error = Error::os(c.errnum);
    EXPECT_EQ(names_nothing(c.errnum), c.proves_absence);
    EXPECT_EQ(is_shortage(error), c.reason != nullptr);
    EXPECT_EQ(reason_of(error), c.reason != nullptr ? std::string(c.reason) : error.message());
  }
  // An Error without an os_code is never a shortage.
  EXPECT_FALSE(is_shortage(Error("no system error")));
}

TEST(HeldRoot, IsTheDirectoryItWasHeldAsWhateverItsPathNamesLater) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& other)> change;
    RootStanding standing;
  };
  // Renaming away and deleting both leave the path naming nothing, so the standing is Gone. A link
  // to other put in its place makes the path name a different directory, so it is Changed.
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&, const fs::path&) {}, RootStanding::Held},
      {"renamed away", [](const fs::path& root, const fs::path&) { fs::rename(root, root.string() + ".old"); },
       RootStanding::Gone},
      {"deleted", [](const fs::path& root, const fs::path&) { fs::remove_all(root); }, RootStanding::Gone},
      {"a link to another folder in its place",
       [](const fs::path& root, const fs::path& other) {
         fs::rename(root, root.string() + ".old");
         fs::create_directory_symlink(other, root);
       },
       RootStanding::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path root = tree.path("root");
    tree.write("root/a.md", "attached\n");
    tree.write("root/sub/b.md", "bee\n");
    // The links: relative to sub/b.md, absolute back to root/a.md, and absolute into other. After
    // them come a file and a directory whose names fail UTF-8 validation, each reached by its own
    // relative link.
    tree.symlink("sub/b.md", "root/rel-link");
    tree.symlink(root / "a.md", "root/abs-link");
    tree.symlink(tree.path("other/a.md"), "root/out-link");
    tree.write("other/a.md", "other\n");
    tree.write("other/only-there.md", "other\n");
    tree.write("root/caf\xe9.md", "latin-1\n");
    tree.write("root/caf\xe9/inner.md", "latin-1\n");
    tree.symlink("caf\xe9.md", "root/latin1-link");
    tree.symlink("caf\xe9", "root/latin1-dir");
    const OsFileSystem os;
    const std::unique_ptr<HeldRoot> held = os.hold_root(root);
    // The operating-system implementation holds a real descriptor, so the checks below test that
    // descriptor and not the path.
    ASSERT_TRUE(held->descriptor().has_value());
    // The change comes after hold_root, so the held descriptor still refers to the original
    // directory.
    c.change(root, tree.path("other"));
    const Result<RootStanding> standing = held->standing();
    ASSERT_TRUE(standing.ok()) << standing.error().message();
    EXPECT_EQ(*standing, c.standing);
    // Deletion leaves nothing to read. Renaming away leaves the old directory at .old, so its
    // contents are still checked through the descriptor.
    if (c.standing == RootStanding::Gone && !fs::exists(root.string() + ".old")) continue;
    // Whatever the path names now, what is reached and read is the held
    // directory's.
    EXPECT_FALSE(held->reach("only-there.md").ok());
    EXPECT_FALSE(held->open_read("only-there.md").ok());
    // Each link resolves to its target's logical path below the root. sub is no link and reaches
    // itself, with kind Directory.
    for (const auto& [path, target] : {std::pair{"rel-link", "sub/b.md"}, {"abs-link", "a.md"}, {"sub", "sub"}}) {
      // An absolute link names the root's old path, which is another
      // directory's now, or nothing.
      if (std::string_view(path) == "abs-link" && c.standing != RootStanding::Held) continue;
      auto reached = held->reach(path);
      ASSERT_TRUE(reached.ok()) << path;
      EXPECT_EQ(reached->target_logical_path, target);
      EXPECT_EQ(reached->kind, std::string_view(path) == "sub" ? FileKind::Directory : FileKind::File);
    }
    // Out of the root, or to a name without a logical path.
    for (const char* path : {"out-link", "latin1-link", "latin1-dir/inner.md"}) {
      auto outside = held->reach(path);
      ASSERT_FALSE(outside.ok()) << path;
      EXPECT_EQ(outside.error().os_code(), EXDEV) << path;
    }
    auto reader = held->open_read("a.md");
    ASSERT_TRUE(reader.ok());
    // The size is known from the open alone: attached plus a newline is 8 + 1 = 9 bytes.
    EXPECT_EQ((*reader)->size(), std::optional<std::uint64_t>(9));
    // A limit of 100 is past the 9-byte file, so everything is read and nothing is cut.
    auto read = read_up_to(**reader, 100);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->bytes, "attached\n");
  }
}

TEST(RandomSource, HexIsTwoLowercaseDigitsPerByte) {
  OsRandomSource os;
  // 8 bytes give 16 digits, all from 0-9 and a-f, and 0 bytes give an empty string.
  const std::string h = os.random_hex(8);
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(os.random_hex(0), "");
  // Two draws of 16 bytes agree only if the source is broken.
  EXPECT_NE(os.random_hex(16), os.random_hex(16));

  // The expectations require the fixed source to repeat its bytes and keep its place between
  // calls. Four bytes give 00 ab ff 00, so the next call starts again at ab.
  testing::FixedRandomSource fixed({0x00, 0xab, 0xff});
  EXPECT_EQ(fixed.random_hex(4), "00abff00");
  EXPECT_EQ(fixed.random_hex(2), "abff");
}

TEST(Clock, Rfc3339DropsTheFractionAndAlwaysEndsInZ) {
  using namespace std::chrono;
  // The fraction is cut, not rounded. 999 ms past noon still prints the whole second, and the case
  // just short of a new year stays in its own second and year.
  const UtcTime noon = sys_days{year{2026} / March / 1} + 12h + 999ms;
  const UtcTime early = sys_days{year{2026} / March / 1} + 9h + 5min;
  struct Case {
    UtcTime t;
    std::string text;
  };
  const Case cases[] = {
      {noon, "2026-03-01T12:00:00Z"},
      {early, "2026-03-01T09:05:00Z"},
      {UtcTime{}, "1970-01-01T00:00:00Z"},
      {sys_days{year{1999} / December / 31} + 23h + 59min + 59s + 999999999ns, "1999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    testing::FixedClock clock(c.t);
    EXPECT_EQ(clock.now_rfc3339(), c.text);
  }
  SystemClock system;
  // The system clock is only checked to be later than a fixed past day, so the test does not
  // depend on the exact current time.
  EXPECT_GT(system.now(), sys_days{year{2024} / January / 1});
}

TEST(SourcePorts, AreTheOperatingSystemOnes) {
  // Every member is filled, and the file system identifies itself through debug_text.
  const SourcePorts ports = os_source_ports();
  ASSERT_NE(ports.file_system, nullptr);
  EXPECT_EQ(ports.file_system->debug_text(), "OsFileSystem");
  EXPECT_NE(ports.random, nullptr);
  EXPECT_NE(ports.clock, nullptr);
}

TEST(SourcePortsDeathTest, AFailedPortStopsTheProgramWithItsText) {
  // port_failure writes what, a colon and the cause's message, then aborts; EXPECT_DEATH matches
  // that line on standard error.
  EXPECT_DEATH(port_failure("the operating system random source is available", Error::os(EIO)),
               "the operating system random source is available: .*os error 5");
}

TEST(FailingFileSystem, FailsTheChosenOperationOnTheChosenPaths) {
  TempTree tree;
  tree.write("a/x.md", "x");
  tree.write("b/y.md", "y");
  FailingFileSystem fs;
  // open_read fails with EACCES only for the path the pattern selects, as the reads below show for
  // b/y.md. read_dir fails with EIO on every path.
  fs.fail(FsOp::open_read, EACCES, "/y.md");
  fs.fail(FsOp::read_dir, EIO);
  EXPECT_EQ(fs.read_limited(tree.path("b/y.md"), 10).error().os_code(), EACCES);
  EXPECT_EQ(fs.read_limited(tree.path("a/x.md"), 10)->bytes, "x");
  EXPECT_EQ(fs.read_dir(tree.path("a")).error().os_code(), EIO);
  // metadata was not chosen to fail, so it reaches the real file.
  EXPECT_TRUE(fs.metadata(tree.path("b/y.md")).ok());
  // calls records each open_read path in order, failed ones included. read_limited goes through
  // open_read, so both reads appear.
  EXPECT_THAT(fs.calls(FsOp::open_read), ::testing::ElementsAre(tree.path("b/y.md"), tree.path("a/x.md")));
}

}  // namespace
}  // namespace orvel::source_client
