// The hidden `orvel auth git-ssh`: which connections get a certificate of
// their own, what `ssh` is then run with, and that the certificate is gone
// after every outcome.

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/auth/ssh_command_setting.h"
#include "src/auth/ssh_destination.h"
#include "src/auth/test/git_cert_sandbox.h"
#include "test/support/orvel_process.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;

TEST(IsCodeReviewHost, FindsTheDestinationAsSshDoes) {
  const std::string invalid_utf8 = "\xff";
  struct Case {
    std::vector<std::string> args;
    bool host;
  };
  const Case cases[] = {
      {{"git@tindrel.orvel.dev", "git-upload-pack 'o/r'"}, true},
      {{"tindrel.orvel.dev"}, true},
      {{"-p", "2222", "git@tindrel.orvel.dev"}, true},
      {{"-p2222", "git@tindrel.orvel.dev"}, true},
      {{"-o", "SendEnv=GIT_PROTOCOL", "-4", "-T", "git@tindrel.orvel.dev"}, true},
      {{"-oBatchMode=yes", "--", "git@tindrel.orvel.dev"}, true},
      {{"-l", "git", "tindrel.orvel.dev"}, true},
      // The value of an option is not the destination, even when it names the host.
      {{"-J", "git@tindrel.orvel.dev", "elsewhere.example"}, false},
      // An option that takes no value does not swallow the destination.
      {{"-v", "git@tindrel.orvel.dev"}, true},
      {{"me@tindrel.orvel.dev"}, false},
      {{"git@tindrel.orvel.dev:22"}, false},
      {{"GIT@TINDREL.ORVEL.DEV"}, false},
      {{"x", "git@tindrel.orvel.dev"}, false},
      {{"--"}, false},
      {{"-p", "22"}, false},
      {{}, false},
      {{invalid_utf8, "git@tindrel.orvel.dev"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_code_review_host(c.args), c.host) << ::testing::PrintToString(c.args);
  }
}

TEST(SplitOwnedLines, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\n b \n", {"a", "", " b "}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_owned_lines(c.text), c.lines) << c.text;
}

constexpr char kHostArgs[] = "git@tindrel.orvel.dev";
// A remote command that a shell would split or expand if it ever read it.
constexpr char kRemoteCommand[] = "git-upload-pack '/o/r' \"$HOME\"";

class GitSsh : public ::testing::Test, protected GitCertSandbox {
 protected:
  GitSsh() {
    use_ssh_stub();
    write_text(key(), "private");
    write_text(key() + ".pub", " ssh-ed25519 AAAAkey orvel git-cert\n");
  }

  std::string key() const { return (keys() / "id").string(); }

  OrvelRun wrapper(std::vector<std::string> ssh_args,
                   std::optional<std::string> fallback = std::nullopt) {
    std::vector<std::string> args = {"auth", "git-ssh", "--key-path", key()};
    if (fallback) args.insert(args.end(), {"--fallback-command", *fallback});
    args.push_back("--");
    args.insert(args.end(), ssh_args.begin(), ssh_args.end());
    return run_orvel(sandbox, args);
  }

  /// Whether `path` names a per-run certificate of the key: the key, "-cert.",
  /// a process id and ".pub".
  bool is_per_run_certificate(const std::string& path) const {
    const std::string head = key() + "-cert.", tail = ".pub";
    if (!path.starts_with(head) || !path.ends_with(tail) || path.size() <= head.size() + tail.size())
      return false;
    const std::string pid = path.substr(head.size(), path.size() - head.size() - tail.size());
    return pid.find_first_not_of("0123456789") == std::string::npos;
  }

  /// The per-run certificates of the key that are still on disk.
  std::vector<std::string> per_run_certificates() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(keys()))
      if (is_per_run_certificate(entry.path())) found.push_back(entry.path());
    return found;
  }

  /// The arguments `ssh` must get for a certified run, before Git's own.
  std::vector<std::string> certified_prefix(const std::string& cert) const {
    return {"-F", "/dev/null", "-o", "IdentityAgent=none", "-i", key(), "-o",
            "CertificateFile=" + cert, "-o", "IdentitiesOnly=yes"};
  }
};

TEST_F(GitSsh, PassThroughRequestsNoCertificate) {
  struct Case {
    const char* what;
    std::optional<std::string> token, agent;
    std::vector<std::string> args;
    std::optional<std::string> fallback;
    std::vector<std::string> ssh_gets;
  };
  const std::vector<std::string> host = {"-p", "22", kHostArgs, kRemoteCommand};
  const std::vector<std::string> other = {"git@elsewhere.example", kRemoteCommand};
  auto after = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"no agent, no token: the fallback", std::nullopt, std::nullopt, host, "ssh --from-fallback",
       after({"--from-fallback"}, host)},
      {"no agent, no token, no fallback: plain ssh", std::nullopt, std::nullopt, host, std::nullopt,
       host},
      {"a blank agent counts as none", std::nullopt, "  ", host, std::nullopt, host},
      {"Git probing with -G", "tok", std::nullopt, {"-G", kHostArgs}, std::nullopt, {"-G", kHostArgs}},
      {"another host", "tok", std::nullopt, other, "ssh --from-fallback",
       after({"--from-fallback"}, other)},
      {"another host for an agent", std::nullopt, "ops-bot", other, std::nullopt, other},
  };
  for (const Case& c : cases) {
    fs::remove(stub_log());
    sandbox.set_env("ORVEL_TOKEN", c.token);
    sandbox.set_env("ORVEL_AGENT", c.agent);
    OrvelRun run = wrapper(c.args, c.fallback);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(stub_calls(stub_log()), std::vector<std::vector<std::string>>{c.ssh_gets}) << c.what;
  }
  EXPECT_EQ(auth.request_count(), 0u);
}

TEST_F(GitSsh, FallbackFailuresAreItsOwn) {
  OrvelRun run = wrapper({kHostArgs}, "/bin/sh -c 'exit 3'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: configured SSH command exited with status exit status: 3\n");
}

TEST_F(GitSsh, HostConnectionGetsAFreshCertificateRemovedAfterEveryOutcome) {
  sandbox.set_env("ORVEL_TOKEN", "tok-agent");
  struct Case {
    const char* what;
    std::optional<std::string> end;  // none: no ssh installed
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"success", "0", 0, ""},
      {"ssh fails", "255", 1, "Error: ssh exited with status exit status: 255\n"},
      {"ssh killed", "kill", 1, "Error: ssh exited with status signal: 9 (SIGKILL)\n"},
      {"no ssh", std::nullopt, 1, "Error: run ssh\n"},
  };
  std::vector<FakeReply> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(FakeReply::json(
        200, nlohmann::json{{"certificate", "cert-" + std::to_string(i) + " \n"}, {"expires_at", 9}}
                 .dump()));
  auth.on_sequence("POST", "/api/me/machine-cert", replies);

  int run_number = 0;
  for (const Case& c : cases) {
    fs::remove(stub_log());
    fs::remove(sandbox.bin() / "ssh");
    if (c.end) {
      use_ssh_stub();
      sandbox.set_env("STUB_END", *c.end);
    }
    OrvelRun run = wrapper({kHostArgs, kRemoteCommand});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_THAT(run.err, ::testing::StartsWith(c.err)) << c.what;
    EXPECT_EQ(run.out, "") << c.what;

    // One request per run, never a certificate reused from an earlier one.
    ASSERT_EQ(auth.request_count(), static_cast<std::size_t>(++run_number)) << c.what;
    const RecordedRequest request = auth.last_request();
    EXPECT_EQ(request.path, "/api/me/machine-cert");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-agent");
    EXPECT_EQ(nlohmann::json::parse(request.body),
              (nlohmann::json{{"public_key", "ssh-ed25519 AAAAkey orvel git-cert"}}));
    EXPECT_TRUE(per_run_certificates().empty()) << c.what;
    if (!c.end) continue;

    const auto calls = stub_calls(stub_log());
    ASSERT_EQ(calls.size(), 1u) << c.what;
    const std::string& cert_arg = calls[0].at(7);
    ASSERT_THAT(cert_arg, ::testing::StartsWith("CertificateFile="));
    const std::string cert = cert_arg.substr(std::string("CertificateFile=").size());
    EXPECT_TRUE(is_per_run_certificate(cert)) << cert;
    std::vector<std::string> expected = certified_prefix(cert);
    expected.insert(expected.end(), {kHostArgs, kRemoteCommand});
    EXPECT_EQ(calls[0], expected) << c.what;
    EXPECT_EQ(slurp(stub_log().string() + ".cert"), "cert-" + std::to_string(run_number - 1) + "\n");
    EXPECT_EQ(slurp(stub_log().string() + ".mode"), "600\n");
  }
}

TEST_F(GitSsh, CtrlCReachesSshAndTheCertificateIsStillRemoved) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  sandbox.set_env("STUB_END", "wait");
  auth.on("POST", "/api/me/machine-cert",
          FakeReply::json(200, R"({"certificate":"cert","expires_at":1})"));
  OrvelProcess process(sandbox, {"auth", "git-ssh", "--key-path", key(), "--", kHostArgs});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(stub_log().string() + ".ready") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(per_run_certificates().size(), 1u);

  process.interrupt_group();
  OrvelRun run = process.wait();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: ssh exited with status signal: 2 (SIGINT)\n");
  EXPECT_TRUE(per_run_certificates().empty());
}

// The wrapper ended by a hang-up or a `kill` while `ssh` runs, once or
// again (a closing terminal's second hang-up 20 ms later, a second `kill`
// 50 ms later): the certificate goes with it, and the run ends by the first.
TEST_F(GitSsh, HungUpOrKilledTheCertificateIsStillRemoved) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  sandbox.set_env("STUB_END", "wait");
  auth.on("POST", "/api/me/machine-cert", FakeReply::json(200, R"({"certificate":"cert","expires_at":1})"));
  const struct {
    const char* name;
    std::vector<int> signals;
    std::chrono::milliseconds apart;
  } cases[] = {
      {"TERM", {SIGTERM}, {}},
      {"HUP", {SIGHUP}, {}},
      {"two hang-ups", {SIGHUP, SIGHUP}, std::chrono::milliseconds(20)},
      {"TERM twice", {SIGTERM, SIGTERM}, std::chrono::milliseconds(50)},
      {"HUP, then TERM", {SIGHUP, SIGTERM}, std::chrono::milliseconds(20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(stub_log().string() + ".ready");
    OrvelProcess process(sandbox, {"auth", "git-ssh", "--key-path", key(), "--", kHostArgs});
    ASSERT_TRUE(wait_until([&] { return fs::exists(stub_log().string() + ".ready"); }));
    ASSERT_EQ(per_run_certificates().size(), 1u);
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(c.apart);
      process.signal(c.signals[i]);
    }
    // The stand-in is still waiting: it goes with the group.
    OrvelRun run = process.wait_ending_group();
    EXPECT_EQ(run.signal, c.signals.front());
    EXPECT_TRUE(per_run_certificates().empty());
  }
}

// SIGKILL leaves the certificate; the next certified connection for the key
// removes it, knowing it by its name (a connection that is gone) and by its
// content (issued for this key by the authority that issues the new one).
// Anything else under such a name stays.
TEST_F(GitSsh, TheNextConnectionRemovesWhatAKilledOneLeft) {
  ASSERT_TRUE(sandbox.link_tool("ssh-keygen"));
  fs::remove(key());
  fs::remove(key() + ".pub");
  const TestAuthority host(sandbox.root() / "host-ca");
  const TestAuthority users(sandbox.root() / "users-ca");
  host.issue_on(auth, "/api/me/machine-cert");
  sandbox.set_env("ORVEL_TOKEN", "tok");
  ASSERT_EQ(run_orvel(sandbox, {"auth", "git-cert", "--key-path", key()}).status, 0);
  std::string pub = slurp(key() + ".pub");
  pub.pop_back();

  ProcessRequest ended;
  ended.argv = {"/bin/sh", "-c", "echo $$"};
  ended.stdout_mode = OutputMode::Capture;
  auto gone_run = run_process(ended);
  ASSERT_TRUE(gone_run.ok());
  const std::string gone = std::to_string(std::stol(gone_run->out));
  const std::string running = std::to_string(::getpid());
  const auto left = [&](const std::string& pid) { return key() + "-cert." + pid + ".pub"; };
  write_text(left(gone), host.sign(pub));
  write_text(left(running), host.sign(pub));
  // Ids past any the kernel hands out: their processes are gone.
  const std::string users_cert = users.sign(pub);
  write_text(key() + "-cert.999999999.pub", users_cert);
  write_text(key() + "-cert.999999998.pub", "my notes\n");

  OrvelRun run = wrapper({kHostArgs});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(left(gone)));
  EXPECT_TRUE(fs::exists(left(running)));
  EXPECT_EQ(slurp(key() + "-cert.999999999.pub"), users_cert);
  EXPECT_EQ(slurp(key() + "-cert.999999998.pub"), "my notes\n");
}

// Git runs the wrapper in whatever folder it works in: a relative key path
// there would name a key that folder holds, a cloned repository's.
TEST_F(GitSsh, ARelativeKeyPathIsRefused) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  OrvelRun run = run_orvel(sandbox, {"auth", "git-ssh", "--key-path", "id", "--", kHostArgs}, "", keys());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: refusing the relative key path id: rerun `orvel auth git-cert --key-path` to store "
                     "the key's full path\n");
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_FALSE(fs::exists(stub_log()));
}

TEST_F(GitSsh, MissingPairStopsBeforeAnyRequest) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  fs::remove(key() + ".pub");
  OrvelRun run = wrapper({kHostArgs});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: git certificate keypair is missing; rerun `orvel auth git-cert "
                     "--key-path " + key() + "`\n");
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_FALSE(fs::exists(stub_log()));
}

// A FIFO in place of the public key ends the connection's run at once,
// naming it, before any request and without running `ssh`.
TEST_F(GitSsh, APublicKeyThatIsNoFileIsRefusedAtOnce) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  fs::remove(key() + ".pub");
  ASSERT_EQ(::mkfifo((key() + ".pub").c_str(), 0600), 0);
  OrvelProcess process(sandbox, {"auth", "git-ssh", "--key-path", key(), "--", kHostArgs});
  OrvelRun run = process.wait(std::chrono::seconds(20));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(key() + ".pub is not a regular file"));
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_FALSE(fs::exists(stub_log()));
}

TEST_F(GitSsh, RealGitReachesTheWrapperForTheHostAndTheFallbackElsewhere) {
  ASSERT_TRUE(sandbox.link_tool("ssh-keygen"));
  fs::remove(key());
  fs::remove(key() + ".pub");
  sandbox.set_env("ORVEL_TOKEN", "tok");
  auth.on("POST", "/api/me/machine-cert",
          FakeReply::json(200, R"({"certificate":"cert","expires_at":1})"));
  set_global("core.sshCommand", "ssh --from-fallback");
  OrvelRun cert = run_orvel(sandbox, {"auth", "git-cert", "--key-path", key()});
  ASSERT_EQ(cert.status, 0) << cert.err;

  // The stand-in answers nothing, so Git fails after connecting; only what
  // reached `ssh` matters here.
  git({"ls-remote", "ssh://git@tindrel.orvel.dev/o/r"});
  git({"ls-remote", "ssh://git@elsewhere.example/o/r"});
  bool certified_host = false, fallback_elsewhere = false;
  for (const auto& call : stub_calls(stub_log())) {
    const bool to_host = std::ranges::find(call, "git@tindrel.orvel.dev") != call.end();
    const bool elsewhere = std::ranges::find(call, "git@elsewhere.example") != call.end();
    if (to_host && call.size() > 10 && call[0] == "-F") {
      certified_host = true;
      EXPECT_THAT(call.back(), HasSubstr("/o/r"));
    }
    if (elsewhere && call[0] == "--from-fallback") fallback_elsewhere = true;
    // Only Git's probe of which SSH it has (-G) may pass through for the host.
    const bool probe = std::ranges::find(call, "-G") != call.end();
    EXPECT_FALSE(to_host && !probe && call[0] == "--from-fallback") << "the host went to the fallback";
  }
  EXPECT_TRUE(certified_host);
  EXPECT_TRUE(fallback_elsewhere);
  EXPECT_TRUE(per_run_certificates().empty());
}

}  // namespace
}  // namespace orvel::testing
