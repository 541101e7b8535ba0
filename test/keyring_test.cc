// The credential store against a real Secret Service, as a desktop user has
// one: a private D-Bus session with an unlocked gnome-keyring, reached only
// through the real `secret-tool`. Nothing may fall back to credentials.json.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;

// Named in the system's own directories, so that a stand-in earlier on the
// caller's PATH is never the tool that talks to the keyring.
constexpr std::string_view kSystemPath = "/usr/bin:/bin";

/// A D-Bus session of its own with gnome-keyring's Secret Service, unlocked,
/// for as long as the object lives.
class KeyringSession {
 public:
  explicit KeyringSession(Sandbox& sandbox) : sandbox_(sandbox) {
    const fs::path runtime = sandbox.root() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
    sandbox.set_env("XDG_DATA_HOME", (sandbox.root() / "data").string());
    ::mkfifo(stop_.c_str(), 0600);

    ProcessRequest session;
    session.argv = {"dbus-run-session", "--", "sh", "-c",
                    // The keyring reads its password from standard input.
                    "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                    "|| exit 3\n"
                    "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" >\"$1\"\n"
                    "read -r _ <\"$2\"\n",
                    "sh", address_file_.string(), stop_.string()};
    session.env = sandbox.env();
    session.stdin_mode = StdinMode::Null;
    session.stdout_mode = OutputMode::Capture;
    session.stderr_mode = OutputMode::Capture;
    runner_ = std::thread([this, session] {
      Result<ProcessOutput> out = run_process(session);
      failure_ = out ? out->err : out.error().report();
      ended_ = true;
    });
    for (int i = 0; i < 1000 && !ended_; ++i) {
      std::string text = slurp(address_file_);
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        address_ = text;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~KeyringSession() {
    if (!ended_) std::ofstream(stop_) << "\n";
    runner_.join();
  }

  /// The session's address, or none when the daemon could not start.
  const std::optional<std::string>& address() const { return address_; }
  /// Why the session ended early.
  std::string failure() const { return ended_ ? failure_ : "the session did not start in time"; }

 private:
  Sandbox& sandbox_;
  const fs::path address_file_ = sandbox_.root() / "bus-address";
  const fs::path stop_ = sandbox_.root() / "stop-session";
  std::thread runner_;
  std::atomic<bool> ended_ = false;
  std::string failure_;
  std::optional<std::string> address_;
};

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon",
                             "secret-tool", "sh"}) {
      ASSERT_TRUE(sandbox.link_tool(tool, kSystemPath))
          << tool << " is missing: scripts/install-deps.sh installs it";
    }
    sandbox.use_services(fake);
    session.emplace(sandbox);
    if (!session->address()) GTEST_SKIP() << "the keyring daemon cannot start here: " << session->failure();
    sandbox.set_env("DBUS_SESSION_BUS_ADDRESS", *session->address());
  }

  /// What the keyring holds for the program, as `secret-tool search` lists it.
  std::string search() {
    ProcessRequest proc;
    proc.argv = {"secret-tool", "search", "--all", "application", "orvel"};
    proc.env = sandbox.env();
    proc.stdin_mode = StdinMode::Null;
    proc.stdout_mode = OutputMode::Capture;
    proc.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> out = run_process(proc);
    return out ? out->out + out->err : out.error().report();
  }

  void store_item(const std::string& service, const std::string& account,
                  const std::string& secret) {
    ProcessRequest proc;
    proc.argv = {"secret-tool", "store", "--label", "test", "application", "orvel",
                 "account", account, "service", service};
    proc.env = sandbox.env();
    proc.stdin_mode = StdinMode::Bytes;
    proc.stdin_bytes = secret;
    Result<ProcessOutput> out = run_process(proc);
    ASSERT_TRUE(out && out->success());
  }

  bool credentials_file_exists() const {
    return fs::exists(sandbox.root() / "orvel-home" / "credentials.json");
  }

  FakeService fake;
  Sandbox sandbox;
  std::optional<KeyringSession> session;
};

std::string attribute(const std::string& listing, const std::string& name) {
  const std::string key = "attribute." + name + " = ";
  std::size_t at = listing.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return listing.substr(at, listing.find('\n', at) - at);
}

TEST_F(RealKeyring, SignInPersonaAndSignOutGoThroughTheSecretService) {
  OrvelRun set = run_orvel(sandbox, {"auth", "set", "--stdin"}, "user-token\n");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("in Linux Secret Service entry orvel-local-"), std::string::npos) << set.out;
  const std::string stored = search();
  EXPECT_EQ(attribute(stored, "account"), "default") << stored;
  EXPECT_NE(stored.find(R"("access_token":"user-token")"), std::string::npos) << stored;

  OrvelRun status = run_orvel(sandbox, {"auth", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "authenticated; access token expiry unknown\n");

  // A persona credential another run stored under the same service name.
  const std::string service = attribute(stored, "service");
  store_item(service, "persona:bot",
             R"({"access_token":"persona-token","auth_base_url":")" + fake.base_url() +
                 R"(","access_expires_at":0})");
  fake.on("GET", "/internal/whoami",
          FakeReply::json(200, R"({"username":"ann","actor_kind":"persona","display_name":"Bot","persona_slug":"bot","user_id":"u2","sign_in_user_id":"u1"})"));
  sandbox.set_env("ORVEL_AGENT", "bot");
  OrvelRun whoami = run_orvel(sandbox, {"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;
  EXPECT_EQ(fake.last_request().header("authorization"), "Bearer persona-token");
  sandbox.set_env("ORVEL_AGENT", std::nullopt);

  OrvelRun logout = run_orvel(sandbox, {"auth", "logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "logged out\n");
  const std::string after = search();
  EXPECT_EQ(after.find("attribute.account = default"), std::string::npos) << after;
  EXPECT_NE(after.find("attribute.account = persona:bot"), std::string::npos) << after;

  EXPECT_FALSE(credentials_file_exists());
}

}  // namespace
}  // namespace orvel::testing
