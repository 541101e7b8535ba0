// Files that are not what they seem, through the real binary: a FIFO, a
// socket or a link to an endless device where the program expects one of its
// own files, and named inputs without end. Each run ends at once with an error
// naming the file, or goes on as if the file were not there where that is
// the rule. A run that waited is killed by the helper's limit, so a
// regression fails the test instead of hanging it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Far longer than any of these runs takes; only a run that waits reaches it.
constexpr std::chrono::seconds kLimit{10};

OrvelRun run_limited(const Sandbox& sandbox, const std::vector<std::string>& args) {
  OrvelProcess process(sandbox, args);
  return process.wait(kLimit);
}

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A socket bound at `path`; the descriptor stays open for the test's life.
int bind_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  EXPECT_LT(path.native().size(), sizeof addr.sun_path);
  path.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  return fd;
}

void link_to_zero(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::create_symlink("/dev/zero", path);
}

// What to plant at a file the program finds by itself.
struct Planted {
  const char* what;
  std::function<void(const fs::path&)> plant;
};

const std::vector<Planted>& special_files() {
  static const std::vector<Planted> kinds = {
      {"a FIFO", [](const fs::path& p) { make_fifo(p); }},
      {"a link to /dev/zero", link_to_zero},
  };
  return kinds;
}

class SpecialFiles : public ::testing::Test {
 protected:
  SpecialFiles() { sandbox.use_services(service); }

  fs::path orvel_home() const { return sandbox.root() / "orvel-home"; }

  FakeService service;
  Sandbox sandbox;
};

// The configuration is read by every command and the credentials by every
// command that signs in: either one planted as a special file ends the
// command with an error that names it, before any request.
TEST_F(SpecialFiles, TheConfigurationAndCredentialsFilesMustBeRegularFiles) {
  struct File {
    fs::path path;
    std::string context;
  };
  const File files[] = {
      {orvel_home() / "config", "read config "},
      {orvel_home() / "credentials.json", "read credentials "},
  };
  for (const File& file : files) {
    for (const Planted& kind : special_files()) {
      SCOPED_TRACE(file.path.string() + " as " + kind.what);
      kind.plant(file.path);
      OrvelRun r = run_limited(sandbox, {"whoami"});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_THAT(r.err, StartsWith("Error: " + file.context + file.path.string() + "\n"));
      EXPECT_THAT(r.err, HasSubstr(file.path.string() + " is not a regular file"));
      fs::remove(file.path);
    }
  }
  const int socket = bind_socket(orvel_home() / "config");
  OrvelRun r = run_limited(sandbox, {"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr((orvel_home() / "config").string() + " is not a regular file"));
  ::close(socket);
  EXPECT_EQ(service.request_count(), 0u);
}

// The cache of the update check is read after every successful command on a
// terminal. Whatever stands there reads as no cache, silently: the check is
// made as without one, and its answer replaces what stood there, a link
// included, whose target is left as it was.
TEST_F(SpecialFiles, AnUpdateCheckCacheThatIsNoFileReadsAsNone) {
  FakeService site;
  site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"version":"v0.12.0"})"));
  sandbox.use_install_site(site);
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  ASSERT_TRUE(sandbox.link_tool("git"));
  sandbox.set_env("GIT_CONFIG_GLOBAL", (sandbox.root() / "gitconfig").string());
  const fs::path cache = sandbox.root() / "cache" / "orvel" / "update-check.json";
  const fs::path elsewhere = sandbox.root() / "elsewhere.json";
  const std::string day_old =
      R"({"latest":"0.9.0","checked_at":)" + std::to_string(std::time(nullptr) - 90'000) + "}";

  std::vector<Planted> kinds = special_files();
  kinds.push_back({"a link to a file of someone else's", [&](const fs::path& p) {
                     put_file(elsewhere, day_old);
                     fs::create_symlink(elsewhere, p);
                   }});
  for (const Planted& kind : kinds) {
    SCOPED_TRACE(kind.what);
    fs::create_directories(cache.parent_path());
    kind.plant(cache);
    const std::size_t asked = site.request_count();
    TerminalSession session;
    session.argv = {sandbox.binary(), "auth", "setup-git"};
    session.env = sandbox.env();
    TerminalRun run = run_on_terminal(session);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("A new orvel v0.12.0 is available (you have 0.11.7)."));
    EXPECT_THAT(run.screen, ::testing::Not(HasSubstr("Error")));
    EXPECT_EQ(site.request_count(), asked + 1) << "checked as without a cache";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache))) << "replaced by a file of its own";
    EXPECT_THAT(slurp(cache), HasSubstr(R"("latest":"v0.12.0")"));
    fs::remove(cache);
  }
  EXPECT_EQ(slurp(elsewhere), day_old) << "a link is replaced, never written through";
}

// A body file is read no further than its limit can need (four bytes for
// each of 16,384 characters), so an endless one or a huge one is refused
// with the text a long body gets, and nothing is sent.
TEST_F(SpecialFiles, ABodyFileIsReadOnlyAsFarAsItsLimit) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  const fs::path huge = sandbox.root() / "huge.md";
  put_file(huge, "x");
  // Sparse: three gigabytes that cost no disk.
  ASSERT_EQ(::truncate(huge.c_str(), off_t{3} << 30), 0);
  for (const std::string& body : {std::string("/dev/zero"), huge.string()}) {
    const std::vector<std::vector<std::string>> commands = {
        {"tdrl", "diff", "comment", "o/r", "--commit", "c", "--file", "f", "--line", "1", "--body-file", body},
        {"tamsy", "comment", "add", "V1", "--body-file", body},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " " + body);
      OrvelRun r = run_limited(sandbox, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: comment body too long\n");
    }
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// Standard input and an artifact far past what they may hold: each read
// stops one byte past its bound and the command ends with an error naming
// the input and the bound, before any request. A pipe one byte too long
// stands in for an endless one (a regression then fails the test instead of
// filling memory); a sparse file is refused from its size, unread.
TEST_F(SpecialFiles, StandardInputAndArtifactsEndPastTheirBound) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  const fs::path huge = sandbox.root() / "huge.bin";
  put_file(huge, "x");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{3} << 30), 0);
  const std::string past_token = "/usr/bin/head -c 65537 /dev/zero | ";
  const std::string past_text = "/usr/bin/head -c 16777217 /dev/zero | ";
  const std::string token_error = "Error: read token from stdin\n\nCaused by:\n    input is longer than 65536 bytes\n";
  const std::string text_error = "Error: read stdin\n\nCaused by:\n    input is longer than 16777216 bytes\n";
  struct Case {
    std::string line, err;
  } cases[] = {
      {past_token + "\"$0\" auth set --stdin", token_error},
      {"\"$0\" auth set --stdin < " + huge.string(), token_error},
      {past_text + "\"$0\" quarin create --title t --goal -", text_error},
      {past_text + "\"$0\" quarin handoff qt-1 --capsule - --to user:ana", text_error},
      {"\"$0\" tdrl release upload acme/w v1 --platform p --file " + huge.string(),
       "Error: read " + huge.string() + "\n\nCaused by:\n    " + huge.string() + " is larger than 2 GiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OrvelRun r = run_orvel_binary(sandbox, "/bin/sh", {"-c", c.line, ORVEL_BINARY});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(orvel_home() / "credentials.json"));
  EXPECT_EQ(service.request_count(), 0u);
}

// A file the user names is sent whole or not at all. A /proc file is sized 0
// yet reads bytes, and a /sys file is sized a page yet reads a line: each is
// a file that grew or shrank between its size and its read, every time and
// with no race to arrange. Every command that sends a named file refuses
// them before any request.
TEST_F(SpecialFiles, AFileThatChangesWhileItIsReadIsNotSent) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  std::vector<std::string> changing = {"/proc/self/cmdline"};
  if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    changing.push_back("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string sha(40, 'a');
  for (const std::string& file : changing) {
    const std::vector<std::string> lines = {
        "\"$0\" tdrl diff comment o/r --commit c --file f --line 1 --body-file " + file,
        "\"$0\" tdrl diff comment o/r --commit c --file f --line 1 --body-file - < " + file,
        "\"$0\" tdrl diff comment o/r --commit c --file f --line 1 -m x --attach " + file,
        "\"$0\" tamsy comment add V1 --body-file " + file,
        "\"$0\" tamsy comment add V1 -m x --attach " + file,
        "\"$0\" tdrl diff update o/r d --description-file " + file,
        "\"$0\" tdrl release create acme/w --version v1 --target-sha " + sha + " --notes-file " + file,
        "\"$0\" quarin create --title t --goal - < " + file,
        "\"$0\" quarin import " + file,
    };
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      OrvelRun r = run_orvel_binary(sandbox, "/bin/sh", {"-c", line, ORVEL_BINARY});
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(" were read: it changed while it was read\n"));
    }
  }
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace orvel::testing
