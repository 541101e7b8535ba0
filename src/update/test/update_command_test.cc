// `orvel update` through a copy of the real binary against a loopback
// install site: what it installs, what it refuses, and that every failure
// leaves a working program under its name.

#include <arpa/inet.h>
#include <signal.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"
#include "lib/base/subprocess.h"
#include "src/update/replace.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/running_sleep.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string digest_of(const std::string& bytes) { return to_lower_hex(sha256(bytes)); }

// The test build of the program is hundreds of megabytes: it is compared by
// digest, read a piece at a time.
std::string file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256 hasher;
  std::string piece(1 << 20, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    hasher.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  return to_lower_hex(hasher.finish());
}

/// Whether the file at `path` holds exactly `bytes`.
bool holds(const fs::path& path, const std::string& bytes) {
  return fs::file_size(path) == bytes.size() && read_file(path) == bytes;
}

/// A release that answers the two runs the installer makes of it.
std::string fake_release(const std::string& version_line = "orvel 0.12.0 (fake)", int version_exit = 0,
                         const std::string& refresh = "echo '{\"refreshed_skills\":[]}'") {
  return "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then echo '" + version_line + "'; exit " + std::to_string(version_exit) +
         "; fi\n"
         "if [ \"$1 $2 $3\" = '--json skills refresh-installed' ]; then " + refresh + "; exit $?; fi\n"
         "exit 3\n";
}

constexpr const char* kManifestPath = "/cli/latest/version.json";
constexpr const char* kDownloadPath = "/cli/latest/linux-x64/orvel";

// The report as `--json` prints it: indented like every other record.
std::string json_report(const std::string& status, const std::string& latest) {
  return "{\n  \"status\": \"" + status + "\",\n  \"current_version\": \"0.11.7\",\n  \"latest_version\": \"" +
         latest + "\",\n  \"refreshed_skills\": []\n}\n";
}

class UpdateCommand : public ::testing::Test {
 protected:
  UpdateCommand() {
    sandbox_.use_install_site(site_);
    fs::create_directories(dir_);
    fs::copy_file(ORVEL_BINARY, exe_);
    original_ = file_digest(exe_);
  }

  /// Publishes `release` as `version`, with its digest unless one is given.
  void publish(const std::string& version, const std::string& release,
               std::optional<std::string> digest_json = std::nullopt, const std::string& extra = "") {
    const std::string digest = digest_json.value_or("\"" + digest_of(release) + "\"");
    site_.on("GET", kManifestPath,
             FakeReply::json(200, R"({"version":")" + version + R"(")" + extra +
                                      R"(,"platforms":{"linux-x64":{"sha256":)" + digest + "}}}"));
    site_.on("GET", kDownloadPath, FakeReply::text(200, release));
  }

  OrvelRun update(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "update");
    return run_orvel_binary(sandbox_, exe_, args);
  }

  std::size_t downloads() const {
    std::size_t n = 0;
    for (const RecordedRequest& r : site_.requests()) n += r.path == kDownloadPath;
    return n;
  }

  /// Only the program itself is left in its directory.
  void expect_alone() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"orvel"});
  }

  void expect_untouched() const {
    EXPECT_EQ(file_digest(exe_), original_) << "the program was changed";
    expect_alone();
  }

  FakeService site_;
  Sandbox sandbox_;
  fs::path dir_ = sandbox_.root() / "install";
  fs::path exe_ = dir_ / "orvel";
  std::string original_;
};

TEST_F(UpdateCommand, CheckOnlyReports) {
  const std::string available = "orvel 0.12.0 is available (you have 0.11.7). Run `orvel update`.\n";
  struct Case {
    const char* version;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"0.12.0", {"update", "--check"}, 1, available},
      {"0.12.0", {"update", "--check", "--force"}, 1, available},
      {" 0.12.0 ", {"update", "--check"}, 1, available},
      {"0.11.7", {"update", "--check"}, 0, "orvel 0.11.7 is up to date.\n"},
      {"0.11.7", {"update", "--force", "--check"}, 0, "orvel 0.11.7 is up to date.\n"},
      {"0.12.0", {"--json", "update", "--check"}, 1, json_report("update_available", "0.12.0")},
      {"0.10.0", {"--json", "update", "--check", "--force"}, 0, json_report("up_to_date", "0.10.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.args.front());
    publish(c.version, fake_release());
    const OrvelRun r = run_orvel_binary(sandbox_, exe_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

TEST_F(UpdateCommand, NoNewerReleaseRefreshesInThisProcess) {
  const fs::path skill = sandbox_.root() / "home" / ".claude" / "skills" / "orvel-agents" / "SKILL.md";
  write_file(skill, "an older release's text\n");
  // A hook of the user's that runs ours names our marker; it is not ours.
  const fs::path hook = sandbox_.root() / "home" / ".config" / "orvel" / "hooks" / "post-commit";
  const std::string chaining = "#!/bin/sh\necho mine\n~/bin/post-commit  # orvel-agents post-commit hook\n";
  write_file(hook, chaining);
  fs::permissions(hook, fs::perms::owner_all);
  for (const char* version : {"0.11.7", "0.9.1"}) {
    publish(version, fake_release());
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(version) == "0.11.7"
                         ? "orvel 0.11.7 is already the latest.\nrefreshed orvel-agents: " + skill.string() + "\n"
                         : "orvel 0.11.7 is already the latest.\n");
  }
  EXPECT_NE(read_file(skill), "an older release's text\n");
  EXPECT_EQ(read_file(hook), chaining);
  EXPECT_EQ(fs::status(hook).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

TEST_F(UpdateCommand, ANewerReleaseReplacesTheProgram) {
  const std::string release = fake_release();
  publish("0.12.0", release, std::nullopt, R"(,"notes_url":"https://orvel.dev/notes/0.12.0")");
  sandbox_.set_env("ORVEL_TOKEN", "secret");
  const OrvelRun r = update();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated orvel to 0.12.0.\nRelease notes: https://orvel.dev/notes/0.12.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(holds(exe_, release));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  expect_alone();
  for (const RecordedRequest& req : site_.requests()) EXPECT_EQ(req.header("authorization"), std::nullopt);
}

// The notes' address comes from the site: it may hold a password.
TEST_F(UpdateCommand, TheReleaseNotesShowNoUserInformation) {
  publish("0.12.0", fake_release(), std::nullopt, R"(,"notes_url":"https://ann:hunter2@orvel.dev/notes/0.12.0")");
  const OrvelRun r = update();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated orvel to 0.12.0.\nRelease notes: https://orvel.dev/notes/0.12.0\n");
}

TEST_F(UpdateCommand, TheJsonReportIsIndentedAndNamesNoNotes) {
  publish("0.12.0", fake_release(), std::nullopt, R"(,"notes_url":"https://orvel.dev/notes")");
  const OrvelRun r = run_orvel_binary(sandbox_, exe_, {"--json", "update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, json_report("updated", "0.12.0"));
}

TEST_F(UpdateCommand, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
  const fs::path link = sandbox_.root() / "bin" / "orvel";
  fs::create_symlink(exe_, link);
  const std::string release = fake_release();
  publish("0.12.0", release);
  const OrvelRun r = run_orvel_binary(sandbox_, link, {"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), exe_);
  EXPECT_TRUE(holds(exe_, release));
  expect_alone();
}

TEST_F(UpdateCommand, ForceInstallsTheSameReleaseAgain) {
  const std::string release = fake_release("orvel 0.11.7 (fake)");
  publish("0.11.7", release);
  const OrvelRun r = update({"--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated orvel to 0.11.7.\n");
  EXPECT_TRUE(holds(exe_, release));
  expect_alone();
}

TEST_F(UpdateCommand, DigestsInAnyCaseOrWithANewlineMatch) {
  const std::string release = fake_release();
  std::string upper = digest_of(release);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& digest : {"\"" + upper + "\"", "\"" + digest_of(release) + "\\n\""}) {
    SCOPED_TRACE(digest);
    fs::remove(exe_);
    fs::copy_file(ORVEL_BINARY, exe_);
    publish("0.12.0", release, digest);
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(exe_, release));
  }
}

TEST_F(UpdateCommand, RefusalsBeforeAnyDownloadLeaveTheProgramAlone) {
  const std::string release = fake_release();
  const std::string no_digest =
      "Error: version manifest publishes no sha256 for linux-x64; refusing to install a download that cannot "
      "be verified. Your installed orvel is unchanged.\n";
  struct Case {
    const char* name;
    std::string manifest;
    std::string err;
  } cases[] = {
      {"no sha256", R"({"version":"0.12.0","platforms":{"linux-x64":{}}})", no_digest},
      {"null sha256", R"({"version":"0.12.0","platforms":{"linux-x64":{"sha256":null}}})", no_digest},
      {"blank sha256", R"({"version":"0.12.0","platforms":{"linux-x64":{"sha256":" \n"}}})", no_digest},
      {"no linux-x64", R"({"version":"0.12.0","platforms":{"linux-arm64":{"sha256":")" + digest_of(release) + R"("}}})",
       no_digest},
      {"no platforms", R"({"version":"0.12.0"})", no_digest},
  };
  site_.on("GET", kDownloadPath, FakeReply::text(200, release));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.on("GET", kManifestPath, FakeReply::json(200, c.manifest));
    const OrvelRun r = update({"--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

// The version is judged as the update notice judges it, before it is
// printed, compared or installed: text that names no release fails the
// check, whatever the command, and nothing of it reaches standard output.
TEST_F(UpdateCommand, AVersionThatIsNotOneFailsEveryCommand) {
  const std::string release = fake_release();
  for (const std::string& version : std::vector<std::string>{"99.0.0+\\nX", "  ", "\\u001b[2J1.0.0", "1.0.0 (beta)", std::string(65, '9')}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update", "--check"},
                                                 {"--json", "update", "--check"},
                                                 {"update", "--force"}}) {
      SCOPED_TRACE(version + " " + args[args.size() - 1]);
      publish(version, release);
      const OrvelRun r = run_orvel_binary(sandbox_, exe_, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: version manifest names no valid version\n");
    }
  }
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

// The notes' address is the site's text inside the program's own line.
TEST_F(UpdateCommand, TheReleaseNotesAddressStaysOnItsLine) {
  publish("0.12.0", fake_release(), std::nullopt,
          R"(,"notes_url":"https://orvel.dev/n\nUpdated orvel to 9.9.9.\r\t\u001b[2J")");
  const OrvelRun r = update();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated orvel to 0.12.0.\nRelease notes: https://orvel.dev/n\uFFFDUpdated orvel to "
                   "9.9.9.\uFFFD\uFFFD\uFFFD[2J\n");
}

TEST_F(UpdateCommand, AMismatchedDownloadIsNeverWritten) {
  const std::string release = fake_release();
  publish("0.12.0", release, "\"" + digest_of("something else") + "\"");
  const OrvelRun r = update();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: download integrity check failed for linux-x64: expected sha256 " +
                       digest_of("something else") + ", got " + digest_of(release) +
                       ". The update was aborted and your installed orvel is unchanged.\n");
  expect_untouched();
}

// The digest is the install site's text: whatever it holds, the error keeps
// it on its own line, and a digest of any size is cut like a service's words.
TEST_F(UpdateCommand, APublishedDigestStaysInsideTheErrorsLine) {
  const std::string release = fake_release();
  const std::string r = "\uFFFD";
  struct Case {
    std::string digest_json, shown;
  };
  const Case cases[] = {
      {R"("x\r\n\tError: forged\u001b[2J\u0007\u202e")", "x" + r + r + r + "Error: forged" + r + "[2J" + r + r},
      {'"' + std::string(1 << 20, 'a') + '"', std::string(300, 'a') + "\u2026"},
  };
  for (const Case& c : cases) {
    publish("0.12.0", release, c.digest_json);
    const OrvelRun run = update();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: download integrity check failed for linux-x64: expected sha256 " + c.shown +
                           ", got " + digest_of(release) +
                           ". The update was aborted and your installed orvel is unchanged.\n");
    expect_untouched();
  }
}

TEST_F(UpdateCommand, OnlyHttpsOrTheLoopbackIsAnInstallSite) {
  for (const char* base : {"http://example.test", "http://127.0.0.1.example.test", "ftp://127.0.0.1", "file:///tmp"}) {
    SCOPED_TRACE(base);
    sandbox_.set_env("ORVEL_INSTALL_BASE_URL", base);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update"}, {"update", "--check"}}) {
      const OrvelRun r = run_orvel_binary(sandbox_, exe_, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: refusing to update from " + std::string(base) +
                           ": the install site must be an https address (plain http is accepted only on a "
                           "loopback address)\n");
    }
  }
  // User information or a backslash in the authority: refused before any
  // connection, even to the loopback site itself.
  const std::string authority = site_.base_url().substr(std::string_view("http://").size());
  for (const std::string& base : {"http://127.0.0.1\\@" + authority, "http://user:hunter2@" + authority}) {
    SCOPED_TRACE(base);
    sandbox_.set_env("ORVEL_INSTALL_BASE_URL", base);
    const OrvelRun r = run_orvel_binary(sandbox_, exe_, {"update", "--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: refusing to update from " + site_.base_url() +
                         "/: the install site's address must not hold user information or a backslash\n");
  }
  EXPECT_EQ(site_.request_count(), 0u);
  expect_untouched();
}

// A proxy would answer for "127.0.0.1" on its own machine, in clear text:
// a plain-http site on the loopback is fetched directly whatever proxy the
// environment names, while an https site still goes through it.
TEST_F(UpdateCommand, TheLoopbackSiteIsNeverFetchedThroughAProxy) {
  FakeService proxy;
  publish("0.11.7", fake_release());
  const std::string port = site_.base_url().substr(site_.base_url().rfind(':') + 1);
  struct Case {
    const char* variable;
    std::string site;
    std::optional<std::string> no_proxy;
  } cases[] = {
      {"http_proxy", site_.base_url(), std::nullopt},
      {"ALL_PROXY", site_.base_url(), std::nullopt},
      {"all_proxy", "http://localhost:" + port, std::nullopt},
      {"http_proxy", "http://127.1:" + port, std::nullopt},
      // The user's own list does not take the loopback out of ours.
      {"http_proxy", site_.base_url(), "example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.site);
    sandbox_.set_env(c.variable, proxy.base_url());
    sandbox_.set_env("no_proxy", c.no_proxy);
    sandbox_.set_env("ORVEL_INSTALL_BASE_URL", c.site);
    const OrvelRun r = update({"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "orvel 0.11.7 is up to date.\n");
    sandbox_.set_env(c.variable, std::nullopt);
  }
  EXPECT_EQ(proxy.request_count(), 0u);

  sandbox_.set_env("https_proxy", proxy.base_url());
  sandbox_.set_env("ORVEL_INSTALL_BASE_URL", "https://orvel.example");
  const OrvelRun tls = update({"--check"});
  EXPECT_EQ(tls.status, 1);
  EXPECT_GE(proxy.request_count(), 1u) << tls.err;
}

// ---- redirects off the loopback ----------------------------------------------
//
// An address off the loopback exists only inside a network namespace of the
// test's own: the outer test runs the inner one (disabled otherwise) in one,
// so that nothing here ever reaches this machine's own interfaces.

constexpr const char* kElsewhere = "10.66.0.1";

// Brings the namespace's loopback up and gives it `address` as well (on
// "lo:1"), as `ip addr add` would; false when it cannot.
bool add_loopback_address(const char* address) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq up {};
  std::strcpy(up.ifr_name, "lo");
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &up) == 0;
  ifreq alias {};
  std::strcpy(alias.ifr_name, "lo:1");
  auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  in->sin_family = AF_INET;
  ok = ok && ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &alias) == 0;
  ::close(s);
  return ok;
}

// A listening socket on `address` that counts the connections made to it and
// closes each at once, so that a client that should not have come fails
// quickly instead of waiting for a reply.
class Listener {
 public:
  explicit Listener(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++connections_;
        ::close(c);
      }
    });
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(UpdateCommand, DISABLED_InANetworkNamespacePlainHttpNeverLeavesTheLoopback) {
  ASSERT_TRUE(add_loopback_address(kElsewhere)) << std::strerror(errno);
  Listener elsewhere(kElsewhere);
  ASSERT_NE(elsewhere.port(), 0);
  const std::string port = std::to_string(elsewhere.port());
  const std::string far = "http://" + std::string(kElsewhere) + ":" + port;
  // The address answers: a connection to it is seen.
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(elsewhere.port());
    ::inet_pton(AF_INET, kElsewhere, &at.sin_addr);
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    char end;
    ASSERT_EQ(::read(probe, &end, 1), 0);  // closed by the listener once counted
    ::close(probe);
    ASSERT_EQ(elsewhere.connections(), 1);
  }

  FakeService hop;  // another loopback origin, which may be passed through
  // What a refusal of a redirect to `far` + `path` says.
  auto refusal = [&](const std::string& from, int status, const char* path) {
    return "refusing to follow a redirect from " + from + " to " + far + ": the install site answered " +
           std::to_string(status) + " with Location " + far + path +
           ", and the GET was not sent there (plain http is followed only within its origin, to a loopback "
           "address or to https)";
  };
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string from;  // the origin that redirects off the loopback
  } cases[] = {
      {"302", 302, far + kDownloadPath, site_.base_url()},
      {"301", 301, far + kDownloadPath, site_.base_url()},
      {"307", 307, far + kDownloadPath, site_.base_url()},
      {"308", 308, far + kDownloadPath, site_.base_url()},
      {"300", 300, far + kDownloadPath, site_.base_url()},
      {"no scheme", 302, "//" + std::string(kElsewhere) + ":" + port + kDownloadPath, site_.base_url()},
      {"user information", 302, "http://127.0.0.1@" + std::string(kElsewhere) + ":" + port + kDownloadPath,
       site_.base_url()},
      {"after a loopback hop", 302, hop.base_url() + "/hop", hop.base_url()},
  };
  hop.on("GET", "/hop", FakeReply::redirect(302, far + kDownloadPath));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.12.0", fake_release());
    site_.on("GET", kDownloadPath, FakeReply::redirect(c.status, c.location));
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: download orvel\n\nCaused by:\n    " + refusal(c.from, c.status, kDownloadPath) + "\n");
    expect_untouched();
  }
  // The manifest too, and every other request of the program.
  site_.on("GET", kManifestPath, FakeReply::redirect(302, far + kManifestPath));
  const OrvelRun check = update({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err,
            "Error: fetch version manifest\n\nCaused by:\n    " + refusal(site_.base_url(), 302, kManifestPath) + "\n");
  EXPECT_EQ(elsewhere.connections(), 1) << "a refused address was connected to (the one is the probe)";

  // An install site that another parser reads as the loopback, and libcurl
  // as the address after the "@".
  for (const std::string& base : {"http://127.0.0.1\\@" + std::string(kElsewhere) + ":" + port,
                                  "http://127.0.0.1@" + std::string(kElsewhere) + ":" + port}) {
    SCOPED_TRACE(base);
    sandbox_.set_env("ORVEL_INSTALL_BASE_URL", base);
    const OrvelRun refused = update({"--check"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: refusing to update from " + far +
                               "/: the install site's address must not hold user information or a backslash\n");
  }
  EXPECT_EQ(elsewhere.connections(), 1) << "a refused install site was connected to";

  // The notice after a successful command asks the same judge and says
  // nothing of a site it refuses: nothing fetched, nothing remembered.
  sandbox_.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  ASSERT_TRUE(sandbox_.link_tool("git"));
  sandbox_.set_env("GIT_CONFIG_GLOBAL", (sandbox_.root() / "gitconfig").string());
  const fs::path cache = sandbox_.root() / "cache" / "orvel" / "update-check.json";
  for (const std::string& base : {far, "http://127.0.0.1:80@" + std::string(kElsewhere) + ":" + port}) {
    SCOPED_TRACE("notice " + base);
    sandbox_.set_env("ORVEL_INSTALL_BASE_URL", base);
    const OrvelRun noticed = run_orvel_on_pty(sandbox_, {"auth", "setup-git"});
    EXPECT_EQ(noticed.status, 0) << noticed.err;
    EXPECT_EQ(noticed.err.find("orvel"), std::string::npos) << noticed.err;
    EXPECT_FALSE(fs::exists(cache));
  }
  EXPECT_EQ(elsewhere.connections(), 1) << "the notice connected to a refused install site";
  sandbox_.set_env("ORVEL_NO_UPDATE_CHECK", "1");
  sandbox_.use_install_site(site_);

  // Along the loopback the release still arrives.
  const std::string release = fake_release();
  publish("0.12.0", release);
  site_.on("GET", kDownloadPath, FakeReply::redirect(302, hop.base_url() + "/release"));
  hop.on("GET", "/release", FakeReply::text(200, release));
  const OrvelRun along = update();
  EXPECT_EQ(along.status, 0) << along.err;
  EXPECT_TRUE(holds(exe_, release));
}

TEST(UpdateRedirects, PlainHttpNeverLeavesTheLoopback) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare";
  ProcessRequest probe;
  probe.argv = {"/usr/bin/unshare", "-rn", "/bin/true"};
  probe.stderr_mode = OutputMode::Capture;
  if (Result<ProcessOutput> can = run_process(probe); !can || !can->success())
    GTEST_SKIP() << "cannot make a network namespace here";
  ProcessRequest inner;
  inner.argv = {"/usr/bin/unshare", "-rn", fs::read_symlink("/proc/self/exe").string(),
                "--gtest_also_run_disabled_tests",
                "--gtest_filter=UpdateCommand.DISABLED_InANetworkNamespacePlainHttpNeverLeavesTheLoopback"};
  inner.stdin_mode = StdinMode::Null;
  inner.stdout_mode = OutputMode::Capture;
  inner.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> ran = run_process(inner);
  ASSERT_TRUE(ran) << ran.error().report();
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test."), std::string::npos) << ran->out;
}

// The new release is run before it has the program's name: whatever its
// check does, the program stays as it was and nothing else is left.
TEST_F(UpdateCommand, AFailedVerificationLeavesTheOldProgram) {
  const std::string expected = "Error: updated orvel failed verification (expected version ";
  struct Case {
    const char* name;
    const char* version;
    std::string release;
    std::string err;
  } cases[] = {
      {"exits 1", "0.12.0", fake_release("orvel 0.12.0 (fake)", 1), expected + "0.12.0)\n"},
      {"another version", "0.12.0", fake_release("orvel 0.12.1 (fake)"), expected + "0.12.0)\n"},
      {"v prefix", "v0.12.0", fake_release(), expected + "v0.12.0)\n"},
      {"killed by a signal", "0.12.0", fake_release("orvel 0.12.0 (fake)' ; kill -KILL $$; echo '"),
       expected + "0.12.0)\n"},
      // Stopped at the limit, its output still open: the sleep is exec'd so
      // that it is the process killed.
      {"never answers", "0.12.0", fake_release("orvel 0.12.0 (fake)' ; exec /bin/sleep 600; echo '"),
       expected + "0.12.0)\n\nCaused by:\n    the new release's --version did not end within 10 seconds; it was "
                  "stopped\n"},
      // As the terminal stops a check that reads it from its group of its
      // own, where nobody can answer it.
      {"stopped by the terminal", "0.12.0", fake_release("orvel 0.12.0 (fake)' ; kill -TTIN $$; echo '"),
       expected + "0.12.0)\n\nCaused by:\n    the new release's --version was ended by signal SIGKILL after the "
                  "terminal stopped it with SIGTTIN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, c.release);
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    expect_untouched();
  }
}

// What is installed is the bytes whose digest was checked: a release whose
// --version changes its own file, in place or by a rename over it, is
// refused and the program stays as it was.
TEST_F(UpdateCommand, AReleaseThatChangesItselfDuringItsCheckIsRefused) {
  const std::string refused =
      "Error: the new release changed its file while its --version was checked; refusing to install it. Your "
      "installed orvel is unchanged.\n";
  struct Case {
    const char* name;
    std::string release;
  } cases[] = {
      {"in place", fake_release("orvel 0.12.0 (fake)'; echo 'exit 0' >> \"$0\"; echo '")},
      {"renamed over", fake_release("orvel 0.12.0 (fake)'; /bin/cp \"$0\" \"$0.x\"; echo 'exit 0' >> \"$0.x\"; "
                                    "/bin/mv \"$0.x\" \"$0\"; echo '")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.12.0", c.release);
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused);
    expect_untouched();
  }
}

// The check's time limit ends every process the release started, whether
// the release left one holding its output or one in the background: none
// outlives the check. The check is the release's own answer, so one that
// answered and ended is installed either way.
TEST_F(UpdateCommand, NoProcessTheChecksReleaseStartedOutlivesTheCheck) {
  const fs::path pid_file = sandbox_.root() / "left";
  struct Case {
    const char* name;
    const char* leaves;
  } cases[] = {
      {"holding its output", "/bin/sleep 600 &"},
      {"in the background", "/bin/sleep 600 >/dev/null 2>&1 &"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    fs::copy_file(ORVEL_BINARY, exe_, fs::copy_options::overwrite_existing);
    const std::string release =
        fake_release("orvel 0.12.0 (fake)'; " + std::string(c.leaves) + " echo $! > '" + pid_file.string() + "'; echo '");
    publish("0.12.0", release);
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 0) << r.err;
    pid_t left = 0;
    std::ifstream(pid_file) >> left;
    ASSERT_GT(left, 0);
    EXPECT_TRUE(sleep_ends(left));
    EXPECT_TRUE(holds(exe_, release));
  }
}

// Ctrl-C at the terminal, once or twice, a closed terminal (its two
// hang-ups) or a `kill` while the new release is being checked: the old
// program stays, and the staged release goes with the process.
TEST_F(UpdateCommand, ASignalDuringTheCheckLeavesTheOldProgram) {
  const fs::path checking = sandbox_.root() / "checking";
  // The check says it has started, then waits for a signal (the terminal's
  // reaches it too) or for its own end.
  const std::string waits =
      fake_release("orvel 0.12.0 (fake)' ; : > '" + checking.string() + "'; exec /bin/sleep 60; echo '");
  publish("0.12.0", waits);
  sandbox_.use_binary(exe_.string());
  struct Case {
    const char* name;
    std::function<void(const OrvelProcess&)> stop;
  } cases[] = {
      {"Ctrl-C", [](const OrvelProcess& p) { p.interrupt_group(); }},
      {"SIGTERM", [](const OrvelProcess& p) { p.signal(SIGTERM); }},
      {"SIGHUP", [](const OrvelProcess& p) { p.signal(SIGHUP); }},
      {"Ctrl-C twice",
       [](const OrvelProcess& p) {
         p.interrupt_group();
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         p.interrupt_group();
       }},
      {"two hang-ups",
       [](const OrvelProcess& p) {
         p.signal(SIGHUP);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         p.signal(SIGHUP);
       }},
      {"SIGKILL", [](const OrvelProcess& p) { p.signal(SIGKILL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(checking);
    OrvelProcess process(sandbox_, {"update"});
    const fs::path staged = dir_ / (".orvel.update." + std::to_string(process.pid()));
    ASSERT_TRUE(wait_until([&] { return fs::exists(checking); }));
    EXPECT_TRUE(fs::exists(staged));
    c.stop(process);
    // The check, still waiting, goes with the group.
    const OrvelRun r = process.wait_ending_group(std::chrono::seconds(60));
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_digest(exe_), original_) << "the program was changed";
    // Nothing catches SIGKILL: its staged release is the next run's to clear.
    if (std::string_view(c.name) == "SIGKILL") {
      EXPECT_TRUE(fs::exists(staged));
      publish("0.11.7", fake_release());
      EXPECT_EQ(update().status, 0);
      publish("0.12.0", waits);
    }
    expect_untouched();
  }
}

// Once the program is replaced, the run says so first, whatever the new
// program's skill refresh then does; the command still fails when the
// refresh does.
TEST_F(UpdateCommand, AFailedRefreshKeepsTheNewProgramAndSaysSo) {
  struct Case {
    const char* name;
    std::string refresh;
    std::string err;
  } cases[] = {
      {"fails", "printf 'no skills today\\n\\tsee: x\\n' >&2; exit 4",
       "Error: updated orvel skill refresh failed (exit status 4):\n         no skills today\n                 see: x\n"},
      {"bad payload", "echo '{\"refreshed\":[]}'", "Error: parse refreshed skill report from updated orvel\n"},
      {"never ends", "exec /bin/sleep 600",
       "Error: updated orvel skill refresh did not end within 30 seconds; it was stopped\n"},
  };
  for (const bool json : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      if (json && std::string_view(c.name) == "never ends") continue;  // once is enough for the wait
      fs::remove(exe_);
      fs::copy_file(ORVEL_BINARY, exe_);
      const std::string release = fake_release("orvel 0.12.0 (fake)", 0, c.refresh);
      publish("0.12.0", release, std::nullopt, R"(,"notes_url":"https://notes.example/0.12.0")");
      const OrvelRun r = json ? run_orvel_binary(sandbox_, exe_, {"--json", "update"}) : update();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, json ? json_report("updated", "0.12.0")
                            : "Updated orvel to 0.12.0.\nRelease notes: https://notes.example/0.12.0\n");
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
      EXPECT_TRUE(holds(exe_, release));
      expect_alone();
    }
  }
}

TEST_F(UpdateCommand, SiteFailuresAreNamed) {
  struct Case {
    const char* name;
    std::optional<FakeReply> manifest, download;
    const char* err;
  } cases[] = {
      {"manifest 404", FakeReply::json(404, "{}"), std::nullopt, "Error: version manifest HTTP 404\n"},
      {"manifest undecodable", FakeReply::json(200, "{\"version\":"), std::nullopt, "Error: parse version manifest\n"},
      {"manifest duplicate key", FakeReply::json(200, R"({"version":"1.0.0","version":"2.0.0"})"), std::nullopt,
       "Error: parse version manifest\n"},
      {"download 404", std::nullopt, FakeReply::text(404, "gone"), "Error: download HTTP 404\n"},
      {"download empty", std::nullopt, FakeReply::text(200, ""), "Error: downloaded orvel binary is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.12.0", fake_release());
    if (c.manifest) site_.on("GET", kManifestPath, *c.manifest);
    if (c.download) site_.on("GET", kDownloadPath, *c.download);
    const OrvelRun r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    expect_untouched();
  }

  FakeReply cut = FakeReply::text(200, fake_release());
  cut.cut_body_after = 10;
  publish("0.12.0", fake_release());
  site_.on("GET", kDownloadPath, cut);
  const OrvelRun r = update();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: read orvel bytes\n")) << r.err;
  expect_untouched();
}

// The staged file cannot grow (a full disk, a file-size limit) while the
// site sends without end: the download stops at the first failed write and
// reports that write's error, not a reply too large, and nothing of it is
// left. Here the limit is the process's file-size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails with EFBIG instead of killing).
TEST_F(UpdateCommand, AWriteThatFailsEndsTheDownloadWithItsError) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  publish("0.12.0", fake_release());
  site_.on("GET", kDownloadPath, FakeReply::oversized(FakeReply::kEndless));
  const OrvelRun r = run_orvel_binary(
      sandbox_, "/bin/sh",
      {"-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=4194304 \"$0\" update", exe_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: write " + (dir_ / ".orvel.update.").string())) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nCaused by:\n    File too large (os error 27)\n")) << r.err;
  expect_untouched();
}

// The same on a small file system of its own (a tmpfs in a mount namespace
// of the test's own), where the write fails as on a full disk.
TEST_F(UpdateCommand, AFullDiskEndsTheDownloadWithItsError) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare";
  ProcessRequest probe;
  probe.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "/bin/mount -t tmpfs -o size=1m tmpfs /mnt"};
  probe.stderr_mode = OutputMode::Capture;
  if (Result<ProcessOutput> can = run_process(probe); !can || !can->success())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";

  publish("0.12.0", fake_release());
  site_.on("GET", kDownloadPath, FakeReply::oversized(FakeReply::kEndless));
  // Room for the program and 8 MiB more; what is left in the directory is
  // listed from inside, before the namespace and its tmpfs go.
  const std::uintmax_t room = fs::file_size(exe_) + (std::uintmax_t{8} << 20);
  const OrvelRun r = run_orvel_binary(
      sandbox_, "/usr/bin/unshare",
      {"-rm", "/bin/sh", "-c",
       "/bin/mount -t tmpfs -o size=\"$2\" tmpfs \"$1\" && /bin/cp \"$0\" \"$1/orvel\" && "
       "{ \"$1/orvel\" update; echo \"status $?\"; /bin/ls -A \"$1\"; }",
       std::string(ORVEL_BINARY), dir_.string(), std::to_string(room)});
  EXPECT_EQ(r.out, "status 1\norvel\n") << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: write " + (dir_ / ".orvel.update.").string())) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nCaused by:\n    No space left on device (os error 28)\n")) << r.err;
  expect_untouched();
}

TEST_F(UpdateCommand, AReadOnlyDirectoryKeepsTheProgram) {
  publish("0.12.0", fake_release());
  ::chmod(dir_.c_str(), 0555);
  ProcessRequest proc;
  // Root writes anywhere: the run that must be refused is an ordinary user's.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    ::chmod(sandbox_.root().c_str(), 0755);
    proc.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe_.string(), "update"};
  } else {
    proc.argv = {exe_.string(), "update"};
  }
  proc.env = sandbox_.env();
  proc.cwd = sandbox_.root().string();
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(proc);
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(run) << run.error().report();
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_TRUE(run->err.starts_with("Error: write " + (dir_ / ".orvel.update.").string())) << run->err;
  expect_untouched();
}

// A download that stops in the middle: what the site sent, then nothing
// until the test ends.
FakeReply stalling_download(const std::shared_future<void>& never) {
  FakeReply reply;
  reply.chunks = {StreamPart{std::string(64 << 10, '#')}, StreamPart{"the rest", {}, never}};
  return reply;
}

// Ctrl-C, a closed terminal or a `kill` during the download: the release
// written so far goes with the process.
TEST_F(UpdateCommand, ASignalDuringTheDownloadLeavesNothingBehind) {
  std::promise<void> never;
  publish("0.12.0", fake_release());
  site_.on("GET", kDownloadPath, stalling_download(never.get_future().share()));
  sandbox_.use_binary(exe_.string());
  std::size_t started = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    OrvelProcess process(sandbox_, {"update"});
    const fs::path staged = dir_ / (".orvel.update." + std::to_string(process.pid()));
    ++started;
    ASSERT_TRUE(wait_until([&] { return downloads() == started && fs::exists(staged); }));
    process.signal(signal);
    const OrvelRun r = process.wait(std::chrono::seconds(60));
    EXPECT_EQ(r.status, -1) << r.err;
    expect_untouched();
  }
}

// A site that stops sending, or sends a byte every two seconds, does not
// hold the update, nor the directory's lock, for ever; the error says so,
// and names the site.
TEST_F(UpdateCommand, ADownloadSlowerThanAByteASecondForHalfAMinuteFails) {
  std::promise<void> never;
  publish("0.12.0", fake_release());
  FakeReply trickle;
  trickle.chunks = {StreamPart{std::string(64 << 10, '#')}};
  for (int i = 0; i < 60; ++i) trickle.chunks.push_back(StreamPart{"#", std::chrono::seconds(2)});
  trickle.chunks.push_back(StreamPart{"the rest", {}, never.get_future().share()});
  site_.on("GET", kDownloadPath, trickle);
  sandbox_.use_binary(exe_.string());
  OrvelProcess process(sandbox_, {"update"});
  const OrvelRun r = process.wait(std::chrono::seconds(120));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read orvel bytes\n\nCaused by:\n    the download from " + site_.base_url() +
                       " was slower than one byte a second for 30 s. The update was aborted and your installed "
                       "orvel is unchanged.\n");
  expect_untouched();
}

// The id of a process that has ended.
pid_t ended_process() {
  ProcessRequest proc;
  proc.argv = {"/bin/sh", "-c", "echo $$"};
  proc.stdout_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(proc);
  return run ? static_cast<pid_t>(std::stol(run->out)) : 0;
}

// A second update while one holds the program's folder waits, says so,
// and ends at Ctrl-C with the program and its folder as they were.
TEST_F(UpdateCommand, ASecondUpdateSaysItWaitsAndCtrlCEndsIt) {
  publish("0.12.0", fake_release());
  const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  sandbox_.use_binary(exe_.string());
  OrvelProcess second(sandbox_, {"update"});
  const std::string waiting = "waiting for the lock " + dir_.string() + ", held by process " +
                              std::to_string(::getpid()) + " (";
  EXPECT_TRUE(wait_until([&] { return second.err().find(waiting) != std::string::npos; })) << second.err();
  second.interrupt();
  const OrvelRun r = second.wait();
  ::close(held);
  // As a command that Ctrl-C ends; the lock is named once, and nothing was done.
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_TRUE(r.err.ends_with("Error: lock " + dir_.string() +
                              "\n\nCaused by:\n    stopped waiting at Ctrl-C; nothing was stored\n"))
      << r.err;
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

// What an interrupted update left is judged by the folder's lock, which any
// update holds while its files exist, never by the process id in a name: an
// update in another pid namespace may run under an id that is free here, or
// that is another process's.
TEST_F(UpdateCommand, ALaterUpdateClearsWhatAnInterruptedOneLeft) {
  const pid_t gone = ended_process();
  ASSERT_GT(gone, 0);
  const std::string g = std::to_string(gone);
  // A running process's id, this test's own.
  const std::string running = std::to_string(::getpid());
  const fs::path paired = dir_ / (".orvel.backup-bak." + g);
  struct Case {
    const char* name;
    const char* version;  // 0.11.7 is this build's own: nothing to install
    bool folder_locked;   // as by an update at work
    std::function<void()> leave;
    std::set<std::string> kept;  // besides the program
  } cases[] = {
      {"the usual name was the update's", "0.11.7", false,
       [&] {
         write_file(paired, "the old program");
         fs::create_hard_link(paired, dir_ / "orvel.bak");
       },
       {}},
      {"the usual name was taken since", "0.12.0", false,
       [&] {
         write_file(paired, "the old program");
         write_file(dir_ / "orvel.bak", "the old program");
       },
       {"orvel.bak"}},
      // The user's own second name of the program: the same file as the
      // update's backup, but not one the update gave it.
      {"the usual name is the user's link to the program", "0.11.7", false,
       [&] {
         fs::create_hard_link(exe_, dir_ / (".orvel.backup." + g));
         fs::create_hard_link(exe_, dir_ / "orvel.bak");
       },
       {"orvel.bak"}},
      {"only names of the update's own", "0.12.0", false,
       [&] {
         write_file(dir_ / (".orvel.update." + g), "half a program");
         write_file(dir_ / (".orvel.backup." + g), "the old program");
         write_file(dir_ / (".orvel.update.x" + g), "not ours");
         write_file(dir_ / (".orvel.backup." + g + ".pub"), "not ours");
       },
       {".orvel.update.x" + g, ".orvel.backup." + g + ".pub"}},
      {"the id of a running process, the folder free", "0.11.7", false,
       [&] {
         write_file(dir_ / (".orvel.update." + running), "left by another namespace's update");
         write_file(dir_ / (".orvel.backup-bak." + running), "the old program");
         fs::create_hard_link(dir_ / (".orvel.backup-bak." + running), dir_ / "orvel.bak");
       },
       {}},
      {"the id of an ended process, the folder locked", "0.11.7", true,
       [&] {
         write_file(dir_ / (".orvel.update." + g), "being written");
         write_file(paired, "being replaced");
         fs::create_hard_link(paired, dir_ / "orvel.bak");
       },
       {".orvel.update." + g, ".orvel.backup-bak." + g, "orvel.bak"}},
  };
  const std::string release = fake_release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, release);
    c.leave();
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (c.folder_locked) {
      ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    }
    const OrvelRun r = update();
    ::close(folder);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path() != exe_) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, c.kept);
    for (const std::string& name : c.kept) fs::remove(dir_ / name);
    if (std::string_view(c.version) != "0.12.0") continue;
    EXPECT_TRUE(holds(exe_, release));
    // The test build again, for the next case.
    fs::remove(exe_);
    fs::copy_file(ORVEL_BINARY, exe_);
  }
}

// A file of the user's at the backup's usual name, or the program itself
// under a name that is its own backup name, is never removed or replaced,
// whatever the update does: nothing to install, an update, a failed check.
TEST_F(UpdateCommand, AFileAtTheBackupNameIsNeverTouched) {
  const std::string theirs = "the user's own\n";
  const fs::path listing = sandbox_.root() / "listing";
  // The new release lists the program's directory while it is verified:
  // what is beside the program at that moment.
  auto release_that_lists = [&](const std::string& version_line) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then /bin/ls -A \"${0%/*}\" > '" + listing.string() +
           "'; echo '" + version_line + "'; exit 0; fi\n"
           "echo '{\"refreshed_skills\":[]}'\n";
  };
  auto listed = [&] {
    std::set<std::string> names;
    std::istringstream in(read_file(listing));
    for (std::string line; std::getline(in, line);)
      names.insert(line.starts_with(".orvel.") ? line.substr(0, line.rfind('.') + 1) : line);
    fs::remove(listing);
    return names;
  };
  struct Case {
    const char* name;
    std::string program;                    // the program's file name
    std::optional<std::string> backup_name;  // a file of the user's
    const char* version;
    const char* version_line;
    int status;
    std::set<std::string> while_verified;  // empty: no verification ran
  } cases[] = {
      {"the usual name is free: nothing takes it", "orvel", std::nullopt, "0.12.0", "orvel 0.12.0", 0,
       {"orvel", ".orvel.update."}},
      {"nothing to install", "orvel", "orvel.bak", "0.11.7", "", 0, {}},
      {"an update", "orvel", "orvel.bak", "0.12.0", "orvel 0.12.0", 0, {"orvel", "orvel.bak", ".orvel.update."}},
      {"a failed check", "orvel", "orvel.bak", "0.12.0", "orvel 9.9.9", 1, {"orvel", "orvel.bak", ".orvel.update."}},
      {"a versioned name", "orvel-1.2.3", "orvel-1.2.bak", "0.12.0", "orvel 0.12.0", 0,
       {"orvel-1.2.3", "orvel-1.2.bak", ".orvel.update."}},
      {"the program is its own backup name", "orvel.bak", std::nullopt, "0.11.7", "", 0, {}},
      {"the program is its own backup name, updated", "orvel.bak", std::nullopt, "0.12.0", "orvel 0.12.0", 0,
       {"orvel.bak", ".orvel.update."}},
  };
  fs::path program = exe_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one copy of the test build moves from name to name.
    const fs::path named = dir_ / c.program;
    fs::rename(program, named);
    program = named;
    const std::string before = file_digest(program);
    if (c.backup_name) {
      write_file(dir_ / *c.backup_name, theirs);
      fs::permissions(dir_ / *c.backup_name, fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string release = release_that_lists(c.version_line);
    publish(c.version, release);

    const OrvelRun r = run_orvel_binary(sandbox_, program, {"update"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(listed(), c.while_verified);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    std::set<std::string> expected{c.program};
    if (c.backup_name) expected.insert(*c.backup_name);
    EXPECT_EQ(names, expected);
    if (c.backup_name) {
      EXPECT_EQ(read_file(dir_ / *c.backup_name), theirs);
      EXPECT_EQ(fs::status(dir_ / *c.backup_name).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      fs::remove(dir_ / *c.backup_name);
    }
    if (c.status == 0 && !c.while_verified.empty()) {
      EXPECT_TRUE(holds(program, release));
      // The test build again, for the next case.
      fs::remove(program);
      fs::copy_file(ORVEL_BINARY, program);
    } else {
      EXPECT_EQ(file_digest(program), before);
    }
  }
}

// SIGKILL at a random moment of an update, many times over, then one update
// left to finish: the program under its name is always one of the two whole
// programs and runs, at most a staged release is beside it, and in the end
// nothing is. The size of
// the loop and of the release come from ORVEL_UPDATE_KILL_RUNS and
// ORVEL_UPDATE_KILL_RELEASE_BYTES, for longer runs by hand.
TEST_F(UpdateCommand, KilledAtAnyMomentItLeavesAWholeProgramAndTheNextRunClearsUp) {
  auto setting = [](const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value ? std::stol(value) : fallback;
  };
  const long runs = setting("ORVEL_UPDATE_KILL_RUNS", 8);
  std::string release = fake_release();
  while (release.size() < static_cast<std::size_t>(setting("ORVEL_UPDATE_KILL_RELEASE_BYTES", 2'000'000)))
    release += std::string(79, '#') + "\n";
  publish("0.12.0", release);
  sandbox_.use_binary(exe_.string());
  // The program itself under a second name outside the directory: a run
  // that replaced it is undone by linking it back, without a copy.
  const fs::path original = sandbox_.root() / "original";
  fs::create_hard_link(exe_, original);
  auto inode = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  auto start_over = [&] {
    if (inode(exe_) == inode(original)) return;
    fs::create_hard_link(original, sandbox_.root() / "next");
    fs::rename(sandbox_.root() / "next", exe_);
  };

  // One whole run shows how long an update takes here.
  const auto started = std::chrono::steady_clock::now();
  const OrvelRun whole = update();
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, took.count());

  std::map<std::string, int> left;  // kind of leftover -> runs that left one
  for (long i = 0; i < runs; ++i) {
    start_over();
    {
      OrvelProcess killed(sandbox_, {"update"});
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      // An update that ended before its moment is not killed: once waited
      // for, its id may be another process's. Waiting for it frees the id.
      killed.signal(SIGKILL);
      killed.wait();
    }

    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_TRUE(inode(exe_) == inode(original) || holds(exe_, release)) << "the program is not whole";
    ProcessRequest version;
    version.argv = {exe_.string(), "--version"};
    version.stdout_mode = OutputMode::Capture;
    Result<ProcessOutput> ran = run_process(version);
    ASSERT_TRUE(ran && ran->success()) << "the program does not run";
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == "orvel") continue;
      const std::string kind = name.substr(0, name.find_last_of('.') + 1);
      ASSERT_EQ(kind, ".orvel.update.") << name;
      ++left[kind];
    }
  }
  for (const auto& [kind, count] : left) std::cout << "[ leftover ] " << kind << " after " << count << " runs\n";

  start_over();
  const OrvelRun last = update();
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_TRUE(holds(exe_, release));
  expect_alone();
}

TEST(PermissionDeniedError, NamesTheReinstallCommandOnlyForPermission) {
  for (const char* site : {"https://dl.example.test/", "https://ann:hunter2@dl.example.test"}) {
    SCOPED_TRACE(site);
    ::setenv("ORVEL_INSTALL_BASE_URL", site, 1);
    EXPECT_EQ(permission_denied_error(Error::os(EACCES), "/opt/orvel").message(),
              "cannot replace /opt/orvel: permission denied. Re-run with sufficient permissions, or reinstall "
              "with `curl -fsSL https://dl.example.test/cli/install.sh | sh`");
  }
  ::unsetenv("ORVEL_INSTALL_BASE_URL");
  Error other = permission_denied_error(Error::os(EXDEV), "/opt/orvel");
  EXPECT_EQ(other.message(), "replace /opt/orvel");
  EXPECT_EQ(other.os_code(), EXDEV);
}

}  // namespace
}  // namespace orvel::testing
