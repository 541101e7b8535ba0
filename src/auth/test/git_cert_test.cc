// `orvel auth git-cert` through the real binary: the key pair, the
// certificate beside it and Git's SSH command pointed at the wrapper.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/shell_quote.h"
#include "src/auth/test/git_cert_sandbox.h"
#include "test/support/fake_persona_host.h"
#include "test/support/git_write_stub.h"
#include "test/support/orvel_process.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kCert[] = "ssh-ed25519-cert-v01@openssh.com AAAAcertificate orvel git-cert";
constexpr char kManaged[] = "orvel.gitCertManaged";
constexpr char kFallback[] = "orvel.gitCertFallbackSshCommand";

std::string cert_reply(const std::string& cert, long long expires_at) {
  return nlohmann::json{{"certificate", "\n  " + cert + " \n\n"}, {"expires_at", expires_at}}.dump();
}

class GitCert : public ::testing::Test, protected GitCertSandbox {
 protected:
  GitCert() {
    use_real_keygen();
    sandbox.set_env("ORVEL_TOKEN", "tok-user");
    auth.on("POST", "/api/me/machine-cert", FakeReply::json(200, cert_reply(kCert, 1767225600)));
  }

  OrvelRun git_cert(const std::string& key, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"auth", "git-cert", "--key-path", key};
    args.insert(args.end(), more.begin(), more.end());
    return run_orvel(sandbox, args);
  }
};

TEST_F(GitCert, FirstRunCreatesThePairWritesTheCertificateAndInstallsTheWrapper) {
  const std::string key = (keys() / "id").string();
  OrvelRun run = git_cert(key);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "wrote git-ssh cert " + key + "-cert.pub\nexpires_at 1767225600\n"
                     "configured renewable Tindrel SSH transport\n");

  EXPECT_EQ(mode_of(key), 0600u);
  const std::string pub = slurp(key + ".pub");
  EXPECT_THAT(pub, StartsWith("ssh-ed25519 "));
  EXPECT_THAT(pub, ::testing::EndsWith(" orvel git-cert\n"));
  EXPECT_EQ(slurp(key + "-cert.pub"), std::string(kCert) + "\n");
  EXPECT_EQ(mode_of(key + "-cert.pub"), 0600u);
  for (const auto& entry : fs::directory_iterator(keys()))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith(".orvel-keygen-")));

  const RecordedRequest request = auth.last_request();
  EXPECT_EQ(request.path, "/api/me/machine-cert");
  EXPECT_EQ(request.header("authorization"), "Bearer tok-user");
  EXPECT_EQ(nlohmann::json::parse(request.body),
            (nlohmann::json{{"public_key", pub.substr(0, pub.size() - 1)}}));

  EXPECT_EQ(global("core.sshCommand"), std::vector<std::string>{wrapper_line(key)});
  EXPECT_EQ(global(kManaged), std::vector<std::string>{"true"});
  EXPECT_TRUE(global(kFallback).empty());
}

TEST_F(GitCert, TakesOverTheFormerSshCommandAsTheFallback) {
  const std::string key = (keys() / "id").string();
  const std::string old_style = "ssh -i \"" + key + "\" -o CertificateFile=\"" + key +
                                "-cert.pub\" -o IdentitiesOnly=yes";
  const std::string foreign_wrapper = "'/old/orvel' auth git-ssh --key-path 'x' --";
  const std::string work_wrapper =
      "'/old/orvel' auth git-ssh --key-path 'x' --fallback-command 'ssh -i /home/me/.ssh/work' --";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    std::optional<std::string> fallback;
    std::string quoted;  // the fallback as the wrapper line carries it
  };
  const Case cases[] = {
      {"nothing configured", {}, std::nullopt, ""},
      {"a leftover fallback without a command goes", {{kFallback, "ssh -v"}}, std::nullopt, ""},
      {"another command, quotes kept through the quoting",
       {{"core.sshCommand", "ssh -i \"/keys/it's\""}},
       "ssh -i \"/keys/it's\"",
       R"('ssh -i "/keys/it'\''s"')"},
      {"the line of an earlier release is dropped", {{"core.sshCommand", old_style}}, std::nullopt, ""},
      {"our wrapper carries its saved fallback over",
       {{"core.sshCommand", "'/old/orvel' auth git-ssh --key-path 'x' --fallback-command 'ssh -v' --"},
        {kManaged, "true"},
        {kFallback, "ssh -v"}},
       "ssh -v",
       "'ssh -v'"},
      // The wrapper is told by what the setting holds, never by the marker
      // or the recorded fallback, which a stopped run may have written
      // before or after the line.
      {"a wrapper under a marker of True is still a wrapper, and runs no fallback",
       {{"core.sshCommand", foreign_wrapper}, {kManaged, "True"}, {kFallback, "ssh -v"}},
       std::nullopt,
       ""},
      {"a wrapper written before its marker carries its fallback over",
       {{"core.sshCommand", work_wrapper}},
       "ssh -i /home/me/.ssh/work",
       "'ssh -i /home/me/.ssh/work'"},
      {"a marked wrapper whose fallback was never recorded carries its own",
       {{"core.sshCommand", work_wrapper}, {kManaged, "true"}},
       "ssh -i /home/me/.ssh/work",
       "'ssh -i /home/me/.ssh/work'"},
      {"a wrapper inside a wrapper is unwrapped to the user's command",
       {{"core.sshCommand", "'/old/orvel' auth git-ssh --key-path 'x' --fallback-command " +
                                shell_single_quote(work_wrapper) + " --"},
        {kManaged, "true"},
        {kFallback, work_wrapper}},
       "ssh -i /home/me/.ssh/work",
       "'ssh -i /home/me/.ssh/work'"},
      {"a command of the wrapper's shape in words orvel does not quote is the user's own",
       {{"core.sshCommand", "/usr/local/bin/my-ssh auth git-ssh --key-path x --"}},
       "/usr/local/bin/my-ssh auth git-ssh --key-path x --",
       "'/usr/local/bin/my-ssh auth git-ssh --key-path x --'"},
      {"keys set more than once are left with one value each, the last command kept",
       {{"core.sshCommand", "ssh -a"}, {"core.sshCommand", "ssh -b"}, {kManaged, "no"}, {kManaged, "true"}},
       "ssh -b",
       "'ssh -b'"},
      {"several recorded fallbacks give way to the one the command holds",
       {{"core.sshCommand", "ssh -i /home/me/.ssh/work"}, {kFallback, "ssh -v"}, {kFallback, "ssh -q"}},
       "ssh -i /home/me/.ssh/work",
       "'ssh -i /home/me/.ssh/work'"},
  };
  for (const Case& c : cases) {
    fs::remove(home() / ".gitconfig");
    fs::remove(key + "-cert.pub");
    for (const auto& [k, v] : c.before) set_global(k, v);
    OrvelRun run = git_cert(key);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(global("core.sshCommand"), std::vector<std::string>{wrapper_line(key, c.quoted)})
        << c.what;
    EXPECT_EQ(global(kManaged), std::vector<std::string>{"true"}) << c.what;
    EXPECT_EQ(global(kFallback),
              c.fallback ? std::vector<std::string>{*c.fallback} : std::vector<std::string>{})
        << c.what;
  }
}

// Ctrl-C at each of the run's writes of Git's configuration, however that
// write meets the ending, with the user's own SSH command set before: the
// stop line says what the file then holds (read back here), and the same
// command, run as the line names it, finishes with the user's command kept
// as the fallback, once, and not wrapped in the wrapper.
TEST_F(GitCert, AStopAtAnyWriteSaysWhatTheFileHoldsAndTheNamedRunFinishesIt) {
  const TestAuthority host(sandbox.root() / "host-ca");
  host.issue_on(auth, "/api/me/machine-cert");
  const std::string key = (keys() / "id").string();
  const std::string own = "ssh -i /home/me/.ssh/work";
  const fs::path state = sandbox.root() / "git-stub";
  use_git_write_stub(sandbox, state);
  const std::string again = "`orvel auth git-cert --key-path " + key + "`";
  const std::string unchanged =
      "stopped: the certificate is written; Git's SSH command unchanged; run " + again + " to set it\n";
  const std::string wrapped = "stopped: the certificate is written; Git's SSH command runs orvel's wrapper, with `" +
                              own + "` as its fallback; ";
  // What the file holds once the first `landed` writes are in it (the
  // fallback recorded, the command replaced, the marker), and the line
  // that says so.
  struct Held {
    std::string line;
    std::vector<std::string> command, fallback, marker;
  };
  const Held held[] = {
      {unchanged, {own}, {}, {}},
      {unchanged, {own}, {own}, {}},
      {wrapped + "run " + again + " to finish\n", {wrapper_line(key, "'" + own + "'")}, {own}, {}},
      {wrapped + "nothing is left to do\n", {wrapper_line(key, "'" + own + "'")}, {own}, {"true"}},
  };
  struct Case {
    int at;
    AimedWrite how;
    std::size_t landed;
  };
  const Case cases[] = {
      {1, AimedWrite::kFinishes, 1},        {2, AimedWrite::kFinishes, 2},
      {3, AimedWrite::kFinishes, 3},        {1, AimedWrite::kOutlivesTheWait, 1},
      {2, AimedWrite::kOutlivesTheWait, 2}, {2, AimedWrite::kNeverWrites, 1},
      {3, AimedWrite::kNeverWrites, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.at) + ", " +
                 (c.how == AimedWrite::kFinishes          ? "finishing"
                  : c.how == AimedWrite::kOutlivesTheWait ? "outliving the wait"
                                                          : "never writing"));
    fs::remove(home() / ".gitconfig");
    set_global("core.sshCommand", own);
    aim_git_write(sandbox, state, c.at, c.how);
    OrvelProcess stopped(sandbox, {"auth", "git-cert", "--key-path", key});
    const OrvelRun r = stopped.wait();
    unaim_git_write(sandbox);
    const Held& expected = held[c.landed];
    EXPECT_EQ(r.err, said_while_git_writes(c.how) + expected.line);
    EXPECT_EQ(global("core.sshCommand"), expected.command);
    EXPECT_EQ(global(kFallback), expected.fallback);
    EXPECT_EQ(global(kManaged), expected.marker);
    EXPECT_FALSE(fs::exists(home() / ".gitconfig.lock"));

    const OrvelRun finished = git_cert(key);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(global("core.sshCommand"), std::vector<std::string>{wrapper_line(key, "'" + own + "'")});
    EXPECT_EQ(global(kFallback), std::vector<std::string>{own});
    EXPECT_EQ(global(kManaged), std::vector<std::string>{"true"});
  }
}

TEST_F(GitCert, RerunReusesThePairRenewsTheCertificateAndDoesNotNest) {
  // A bare file name lives in the working directory, and its suffixes are
  // appended: key.pem.pub, not key.pub. Git's configuration names it in
  // full, since Git runs the wrapper in any folder.
  const TestAuthority host(sandbox.root() / "host-ca");
  host.issue_on(auth, "/api/me/machine-cert");
  set_global("core.sshCommand", "ssh -v");
  const std::vector<std::string> args = {"auth", "git-cert", "--key-path", "key.pem"};
  ASSERT_EQ(run_orvel(sandbox, args, "", keys()).status, 0);
  const std::string pub = slurp(keys() / "key.pem.pub");
  const std::string first_cert = slurp(keys() / "key.pem-cert.pub");
  const std::vector<std::string> first_line = global("core.sshCommand");

  // Generating again would fail now.
  fs::remove(sandbox.bin() / "ssh-keygen");
  write_script(sandbox.bin() / "ssh-keygen", "#!/bin/sh\nexit 1\n");
  OrvelRun again = run_orvel(sandbox, args, "", keys());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, StartsWith("wrote git-ssh cert " + (keys() / "key.pem-cert.pub").string() + "\n"));
  EXPECT_EQ(slurp(keys() / "key.pem.pub"), pub);
  EXPECT_THAT(slurp(keys() / "key.pem-cert.pub"), StartsWith("ssh-ed25519-cert-v01@openssh.com "));
  EXPECT_NE(slurp(keys() / "key.pem-cert.pub"), first_cert);
  EXPECT_EQ(auth.request_count(), 2u);
  EXPECT_EQ(first_line, std::vector<std::string>{wrapper_line((keys() / "key.pem").string(), "'ssh -v'")});
  EXPECT_EQ(global("core.sshCommand"), first_line);
  EXPECT_EQ(global(kFallback), std::vector<std::string>{"ssh -v"});
}

// A certificate beside the key is replaced only when it is one the auth host
// issued for that key: it certifies the key's public key, and the authority
// that signs the new one signed it too. A certificate of the user's own
// authority for the same key, ssh's to load everywhere, stays byte for byte.
TEST_F(GitCert, AnExistingCertificateIsReplacedOnlyWhenOrvelWroteItForTheKey) {
  const TestAuthority host(sandbox.root() / "host-ca");
  const TestAuthority users(sandbox.root() / "users-ca");
  host.issue_on(auth, "/api/me/machine-cert");
  const fs::path other = keys() / "other";
  ASSERT_TRUE(run_orvel(sandbox, {"auth", "git-cert", "--key-path", other.string()}).status == 0);
  const std::string other_cert = slurp(other.string() + "-cert.pub");
  const std::string key = (keys() / "id").string();
  ASSERT_EQ(git_cert(key).status, 0);
  const std::string pub = slurp(key + ".pub");
  const std::string ours = slurp(key + "-cert.pub");
  fs::remove(home() / ".gitconfig");

  const std::string refusal = "Error: refusing to replace " + key +
                              "-cert.pub: it is not a certificate orvel wrote for this key; move it away, or "
                              "choose another --key-path\n";
  struct Case {
    const char* what;
    std::string before;
    bool replaced;
    std::size_t requests;  // made by the run
  } cases[] = {
      {"ours, from an earlier run", ours, true, 1},
      {"the user's own authority's, for the same key", users.sign(pub.substr(0, pub.size() - 1)), false, 1},
      {"ours, for another key", other_cert, false, 0},
      {"the key itself", pub, false, 0},
      {"not a certificate", "# my notes\n", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(key + "-cert.pub", c.before, fs::perms(0644));
    const std::size_t before = auth.request_count();
    OrvelRun run = git_cert(key);
    EXPECT_EQ(auth.request_count() - before, c.requests);
    if (c.replaced) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(slurp(key + "-cert.pub"), StartsWith("ssh-ed25519-cert-v01@openssh.com "));
      EXPECT_NE(slurp(key + "-cert.pub"), c.before);
      EXPECT_EQ(mode_of(key + "-cert.pub"), 0600u);
      EXPECT_EQ(global("core.sshCommand"), std::vector<std::string>{wrapper_line(key)});
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, refusal);
      EXPECT_TRUE(slurp(key + "-cert.pub") == c.before);
      EXPECT_EQ(mode_of(key + "-cert.pub"), 0644u);
      EXPECT_TRUE(global("core.sshCommand").empty());
    }
    fs::remove(home() / ".gitconfig");
  }
  EXPECT_EQ(slurp(key + ".pub"), pub);
}

TEST_F(GitCert, RefusalsLeaveEveryExistingFileAlone) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& dir)> prepare;  // returns the key path
    std::function<std::string(const fs::path& dir)> message;
  };
  const Case cases[] = {
      {"a key without its .pub",
       [](const fs::path& d) { write_text(d / "id", "mine"); return (d / "id").string(); },
       [](const fs::path& d) { return "refusing to overwrite " + (d / "id").string(); }},
      {"a .pub without its key",
       [](const fs::path& d) { write_text(d / "id.pub", "mine"); return (d / "id").string(); },
       [](const fs::path& d) { return "refusing to overwrite " + (d / "id.pub").string(); }},
      {"a dangling link at the key",
       [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "id"); return (d / "id").string(); },
       [](const fs::path& d) { return "refusing to overwrite " + (d / "id").string(); }},
      {"a missing parent",
       [](const fs::path& d) { return (d / "absent" / "id").string(); },
       [](const fs::path& d) { return "inspect " + (d / "absent").string(); }},
      {"a parent that is a link to a directory",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         fs::create_directory_symlink(d / "real", d / "link");
         return (d / "link" / "id").string();
       },
       [](const fs::path& d) { return "refusing to use symlink parent directory " + (d / "link").string(); }},
      {"a parent that is a file",
       [](const fs::path& d) { write_text(d / "file", "x"); return (d / "file" / "id").string(); },
       [](const fs::path& d) { return "key parent path is not a directory: " + (d / "file").string(); }},
  };
  for (const Case& c : cases) {
    const fs::path dir = keys() / c.what;
    fs::create_directories(dir);
    const std::string key = c.prepare(dir);
    const auto before = tree_state(dir);
    OrvelRun run = git_cert(key);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_THAT(run.err, StartsWith("Error: " + c.message(dir) + "\n")) << c.what;
    EXPECT_EQ(tree_state(dir), before) << c.what;
  }
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_TRUE(global("core.sshCommand").empty());
}

// The public key of an existing pair is read, never waited on: a FIFO or a
// link to an endless device there ends the run at once, naming it, before
// any request.
TEST_F(GitCert, APublicKeyThatIsNoFileIsRefusedAtOnce) {
  const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& [what, plant] : kinds) {
    SCOPED_TRACE(what);
    fs::create_directories(keys() / what);
    const std::string key = (keys() / what / "id").string();
    write_text(key, "private");
    plant(key + ".pub");
    OrvelProcess process(sandbox, {"auth", "git-cert", "--key-path", key});
    OrvelRun run = process.wait(std::chrono::seconds(20));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: read " + key + ".pub\n"));
    EXPECT_THAT(run.err, HasSubstr(key + ".pub is not a regular file"));
  }
  EXPECT_EQ(auth.request_count(), 0u);
}

// The key directory may hold a link in place of the certificate, live or
// dangling: the certificate is never written through it, and what it names
// stays as it was.
TEST_F(GitCert, ALinkInPlaceOfTheCertificateIsRefused) {
  const std::string key = (keys() / "id").string();
  ASSERT_EQ(git_cert(key).status, 0);
  const fs::path cert = key + "-cert.pub";
  const fs::path victim = sandbox.root() / "victim";
  write_text(victim, "theirs");
  for (const fs::path& target : {victim, sandbox.root() / "nowhere"}) {
    SCOPED_TRACE(target.string());
    fs::remove(cert);
    fs::create_symlink(target, cert);
    OrvelRun run = git_cert(key);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: refusing to write through the symbolic link " + cert.string() + "\n");
    EXPECT_TRUE(fs::is_symlink(cert));
  }
  EXPECT_EQ(slurp(victim), "theirs");
  EXPECT_FALSE(fs::exists(sandbox.root() / "nowhere"));
}

TEST_F(GitCert, ParentOwnedBySomeoneElseIsRefused) {
  // Handing a directory to another user takes root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  const fs::path theirs = keys() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  OrvelRun run = git_cert((theirs / "id").string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: key parent directory is not owned by the current user: " +
                         theirs.string() + "\n");
  EXPECT_TRUE(fs::is_empty(theirs));
}

TEST_F(GitCert, FailedKeyGenerationLeavesNoTemporaryDirectory) {
  struct Case {
    const char* what;
    std::optional<std::string> keygen;  // none: no ssh-keygen at all
    std::string error;
  };
  const Case cases[] = {
      // Its lines stay lines, quoted under the message; a tab widens to
      // the next multiple of 8 and trailing blanks and blank lines go.
      {"stderr is quoted line by line",
       "#!/bin/sh\nprintf 'Saving key failed: Permission denied\\nusage: ssh-keygen [-q]\\n\\t[-f file] \\n\\n' >&2\n"
       "exit 1\n",
       "Error: ssh-keygen failed (exit status 1):\n"
       "         Saving key failed: Permission denied\n"
       "         usage: ssh-keygen [-q]\n"
       "                 [-f file]\n"},
      {"an empty stderr leaves how it ended", "#!/bin/sh\nkill -TERM $$\n",
       "Error: ssh-keygen failed (signal SIGTERM)\n"},
      {"not installed", std::nullopt, "Error: run ssh-keygen\n"},
  };
  for (const Case& c : cases) {
    fs::remove(sandbox.bin() / "ssh-keygen");
    if (c.keygen) write_script(sandbox.bin() / "ssh-keygen", *c.keygen);
    OrvelRun run = git_cert((keys() / "id").string());
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_THAT(run.err, StartsWith(c.error)) << c.what;
    EXPECT_TRUE(fs::is_empty(keys())) << c.what;
  }
  EXPECT_EQ(auth.request_count(), 0u);
}

// The key directories in the key folder.
std::vector<std::string> key_dirs(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".orvel-keygen-")) names.push_back(entry.path().filename());
  return names;
}

// Stopped by any signal while the key pair is being made (the private key
// already written): the temporary directory goes with the run, key and all.
TEST_F(GitCert, ASignalWhileThePairIsMadeTakesItsDirectoryAlong) {
  const fs::path ready = sandbox.root() / "keygen-ready";
  sandbox.set_env("KEYGEN_READY", ready.string());
  fs::remove(sandbox.bin() / "ssh-keygen");
  // Writes the pair, says so, and waits as long as its parent lives.
  write_script(sandbox.bin() / "ssh-keygen", R"(#!/bin/sh
PATH=/usr/bin:/bin
for a; do f=$a; done
echo PRIVATE >"$f"
echo 'ssh-ed25519 AAAA x' >"$f.pub"
touch "$KEYGEN_READY"
while kill -0 $PPID 2>/dev/null; do sleep 0.05; done
)");
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(ready);
    OrvelProcess run(sandbox, {"auth", "git-cert", "--key-path", (keys() / "id").string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); })) << run.err();
    ASSERT_EQ(key_dirs(keys()).size(), 1u);
    signal == SIGINT ? run.interrupt_group() : run.signal(signal);
    EXPECT_EQ(run.wait().status, -1) << "ended by the signal, as before";
    EXPECT_TRUE(key_dirs(keys()).empty());
    EXPECT_TRUE(fs::is_empty(keys()));
  }
  EXPECT_EQ(auth.request_count(), 0u);
}

// A directory left by a run that was killed outright is removed by the next
// run; one that a live run holds (its lock taken) stays.
TEST_F(GitCert, ALaterRunRemovesOnlyTheKeyDirectoriesNobodyHolds) {
  const fs::path abandoned = keys() / ".orvel-keygen-41-7-0";
  const fs::path live = keys() / ".orvel-keygen-42-7-0";
  for (const fs::path& dir : {abandoned, live}) {
    fs::create_directory(dir);
    put_file(dir / "id_ed25519", "PRIVATE\n", fs::perms(0600));
  }
  const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  OrvelRun run = git_cert((keys() / "id").string());
  ::close(held);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(key_dirs(keys()), std::vector<std::string>{live.filename().string()});
}

TEST_F(GitCert, PersonaCertificateIsAskedForByTheLookedUpId) {
  FakeService review;
  FakePersonaHost personas(auth, review, "me@example.com");
  personas.add_persona({.id = "p-7", .slug = "ops-bot", .email = "ops@example.com", .verified = true});
  auth.on("POST", "/api/me/personas/p-7/machine-cert", FakeReply::json(200, cert_reply(kCert, 5)));

  OrvelRun run = git_cert((keys() / "bot").string(), {"--persona", "ops-bot"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(auth.last_request().path, "/api/me/personas/p-7/machine-cert");

  // An unknown persona is found out only after the pair exists, so the
  // next run reuses it.
  const std::string ghost_key = (keys() / "ghost").string();
  OrvelRun ghost = git_cert(ghost_key, {"--persona", "ghost"});
  EXPECT_EQ(ghost.status, 1);
  EXPECT_EQ(ghost.err, "Error: persona not found: ghost\n");
  EXPECT_TRUE(fs::exists(ghost_key));
  EXPECT_TRUE(fs::exists(ghost_key + ".pub"));
  EXPECT_FALSE(fs::exists(ghost_key + "-cert.pub"));
}

}  // namespace
}  // namespace orvel::testing
