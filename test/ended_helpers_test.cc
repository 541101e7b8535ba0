// The programs orvel runs, when orvel is ended by a signal, through the real
// binary: a `git config` write that holds the user's lock finishes it (no
// lock is left, and the stop line says what the configuration holds), a
// browser in the foreground gets the signal to close by itself, and a
// keyring helper is waited for until it exits, not until whatever it left
// behind lets go of its output.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/shell_quote.h"
#include "lib/base/subprocess.h"
#include "test/support/fake_persona_host.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/git_write_stub.h"
#include "test/support/on_path.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/running_sleep.h"
#include "test/support/secret_tool_stub.h"
#include "test/support/signal_witness.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;

// Git as the tests aim at its write: the first change of the global file
// (a read takes no lock) takes the lock, sends $GIT_STUB_SIGNAL to orvel (or to orvel's group),
// and again $GIT_STUB_AGAIN seconds later when that is set (Ctrl-C pressed
// twice, a closing terminal's two hang-ups), still holds the lock a while,
// then lets the real git write. The trap stands in for Git's own removal of
// its lock on a signal.
constexpr const char* kGitStub = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
case " $* " in
  *" --get "*|*" --get-all "*) ;;
  *" --global "*)
    if [ -n "$GIT_STUB_SIGNAL" ] && mkdir "$GIT_STUB_DIR/aimed" 2>/dev/null; then
      lock="$HOME/.gitconfig.lock"
      trap 'rm -f "$lock"; exit 1' HUP INT TERM
      : >"$lock"
      group=$(cut -d' ' -f5 /proc/$PPID/stat)
      for delay in 0 $GIT_STUB_AGAIN; do
        sleep "$delay"
        if [ "$GIT_STUB_TARGET" = group ]; then
          kill -s "$GIT_STUB_SIGNAL" -- -"$group"
        else
          kill -s "$GIT_STUB_SIGNAL" "$PPID"
        fi
      done
      sleep 0.3
      rm -f "$lock"
    fi
    ;;
esac
exec "$GIT_STUB_REAL" "$@"
)sh";

class EndedHelpers : public ::testing::Test {
 protected:
  EndedHelpers() {
    const std::string real = find_on_path("git");
    EXPECT_FALSE(real.empty());
    std::ofstream(sandbox_.bin() / "git") << kGitStub;
    fs::permissions(sandbox_.bin() / "git", fs::perms::owner_all);
    fs::create_directories(stub_);
    sandbox_.set_env("GIT_STUB_REAL", real);
    sandbox_.set_env("GIT_STUB_DIR", stub_.string());
  }

  // The real git, as orvel's runs see it: the sandbox's HOME and no
  // system file.
  ProcessOutput git(std::vector<std::string> args) {
    ProcessRequest proc;
    proc.argv = {"git", "config", "--global"};
    proc.argv.insert(proc.argv.end(), args.begin(), args.end());
    proc.env = sandbox_.env();
    proc.env.emplace_back("GIT_STUB_SIGNAL", std::nullopt);
    proc.env.emplace_back("PATH", sandbox_.bin().string());
    proc.stdin_mode = StdinMode::Null;
    proc.stdout_mode = OutputMode::Capture;
    proc.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> out = run_process(proc);
    EXPECT_TRUE(out.ok());
    return out ? *out : ProcessOutput{};
  }

  Sandbox sandbox_;
  const fs::path home_ = sandbox_.root() / "home";
  const fs::path stub_ = sandbox_.root() / "git-stub";
};

// TERM, HUP or Ctrl-C, once or twice (Ctrl-C pressed again 50 ms later, a
// closing terminal's second hang-up 20 ms later), to orvel alone or to its
// whole job, while Git holds the lock on the user's global configuration,
// for both commands that write it: Git finishes its write, the lock is gone
// (a later `git config --global` works), the line says what the
// configuration holds, and the run ends by the signal. A rerun completes
// what was cut.
TEST_F(EndedHelpers, AGitConfigWriteFinishesAndLeavesNoLock) {
  struct Command {
    const char* name;
    std::vector<std::string> args;
    // The stop line, the key the first write sets (holding `before` first,
    // when given), its values then and once a rerun is done.
    std::string line;
    std::string key, cut, whole;
    std::optional<std::string> before;
  };
  // `auth git-cert` with a certificate to write and the real ssh-keygen.
  FakeService auth;
  sandbox_.use_services(auth);
  sandbox_.set_env("ORVEL_TOKEN", "tok-user");
  auth.on("POST", "/api/me/machine-cert",
          FakeReply::json(200, R"({"certificate":"ssh-ed25519-cert-v01@openssh.com AAAAcert","expires_at":1})"));
  ASSERT_TRUE(sandbox_.link_tool("ssh-keygen"));
  const fs::path key = sandbox_.root() / "keys" / "id";
  fs::create_directories(key.parent_path());
  const std::string helper_key = "credential.https://tindrel.orvel.dev.helper";
  // The user's own SSH command, which `auth git-cert` records first, and
  // keeps as its wrapper's fallback, once, however it was cut.
  const std::string own = "ssh -i /home/me/.ssh/work";
  const std::string wrapper = "'" + fs::canonical(sandbox_.binary()).string() + "' auth git-ssh --key-path '" +
                              key.string() + "' --fallback-command '" + own + "' --\n";
  const Command commands[] = {
      {"auth setup-git",
       {"auth", "setup-git"},
       "stopped: Git's configuration holds an empty credential helper for https://tindrel.orvel.dev, which turns "
       "off every other helper for it; run `orvel auth setup-git` again to finish\n",
       helper_key,
       "\n",
       "\n!orvel git-credential\n",
       std::nullopt},
      {"skills install --use-hook --level user",
       {"skills", "install", "--use-hook", "--level", "user", "--agent", "claude"},
       "stopped: skill orvel-agents installed for claude; post-commit hook installed, core.hooksPath set\n",
       "core.hooksPath",
       (home_ / ".config/orvel/hooks").string() + "\n",
       (home_ / ".config/orvel/hooks").string() + "\n",
       std::nullopt},
      {"auth git-cert",
       {"auth", "git-cert", "--key-path", key.string()},
       "stopped: the certificate is written; Git's SSH command unchanged; run `orvel auth git-cert " +
           shell_option("--key-path", key.native()) + "` to set it\n",
       "core.sshCommand",
       own + "\n",
       wrapper,
       own},
  };
  const struct {
    const char* name;
    int signal;
    std::optional<std::string> again;
  } signals[] = {
      {"TERM", SIGTERM, std::nullopt}, {"HUP", SIGHUP, std::nullopt}, {"INT", SIGINT, std::nullopt},
      {"INT", SIGINT, "0.05"},         {"HUP", SIGHUP, "0.02"},       {"TERM", SIGTERM, "0.05"},
  };
  for (const Command& command : commands) {
    for (const auto& [name, signal, again] : signals) {
      for (const char* target : {"program", "group"}) {
        SCOPED_TRACE(std::string(command.name) + ", " + name + (again ? " twice" : "") + " to the " + target);
        fs::remove(home_ / ".gitconfig");
        fs::remove(stub_ / "aimed");
        fs::remove_all(key.parent_path());
        fs::create_directories(key.parent_path());
        if (command.before) {
          ASSERT_TRUE(git({command.key, *command.before}).success());
        }
        sandbox_.set_env("GIT_STUB_SIGNAL", name);
        sandbox_.set_env("GIT_STUB_AGAIN", again);
        sandbox_.set_env("GIT_STUB_TARGET", target);
        OrvelProcess run(sandbox_, command.args);
        const OrvelRun r = run.wait();
        EXPECT_TRUE(fs::exists(stub_ / "aimed")) << "the stub never took the lock";
        EXPECT_EQ(r.signal, signal) << r.err;
        EXPECT_EQ(r.err, command.line);
        EXPECT_EQ(git({"--get-all", command.key}).out, command.cut);
        EXPECT_FALSE(fs::exists(home_ / ".gitconfig.lock"));
        EXPECT_TRUE(git({"--add", "later.write", "works"}).success());

        sandbox_.set_env("GIT_STUB_SIGNAL", std::nullopt);
        // The fake's certificate certifies no key: a rerun would rightly
        // refuse to replace it as another's.
        fs::remove(key.string() + "-cert.pub");
        const OrvelRun again = run_orvel(sandbox_, command.args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(git({"--get-all", command.key}).out, command.whole);
      }
    }
  }
}

// `persona ensure`, whose run has more threads than the one that runs Git,
// stopped while Git holds the lock for its helper entry, by Ctrl-C pressed
// twice 50 ms apart or a closing terminal's two hang-ups 20 ms apart, to
// the program or its job: Git finishes, no lock is left, the run ends by
// the first signal, the line says the empty entry Git then holds, and the
// same command then completes the pair.
TEST_F(EndedHelpers, PersonaEnsureCutTwiceLeavesNoLock) {
  FakeService auth;
  FakeService review;
  FakePersonaHost host(auth, review, "me@example.com");
  sandbox_.use_services(review);
  sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth.base_url());
  sandbox_.set_env("ORVEL_TEST_HOSTNAME", "build-7");
  host.add_persona({"p-9", "reviewer", "me+reviewer@example.com", true, false});
  host.set_mint_expires_at(days_from_now(30));
  ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
  const std::vector<std::string> args = {"persona", "ensure", "reviewer", "--no-harness-config"};
  const std::string helper_key = "credential.https://tindrel.orvel.dev.helper";
  const struct {
    const char* name;
    int signal;
    const char* again;
  } signals[] = {{"INT", SIGINT, "0.05"}, {"HUP", SIGHUP, "0.02"}};
  for (const auto& [name, signal, again] : signals) {
    for (const char* target : {"program", "group"}) {
      SCOPED_TRACE(std::string(name) + " twice to the " + target);
      fs::remove(home_ / ".gitconfig");
      fs::remove(stub_ / "aimed");
      sandbox_.set_env("GIT_STUB_SIGNAL", name);
      sandbox_.set_env("GIT_STUB_AGAIN", again);
      sandbox_.set_env("GIT_STUB_TARGET", target);
      OrvelProcess run(sandbox_, args);
      const OrvelRun r = run.wait();
      EXPECT_TRUE(fs::exists(stub_ / "aimed")) << "the stub never took the lock";
      EXPECT_EQ(r.signal, signal) << r.err;
      // Last, after the warnings of the steps before.
      EXPECT_TRUE(r.err.ends_with(
          "\nstopped: Git's configuration holds an empty credential helper for https://tindrel.orvel.dev, which "
          "turns off every other helper for it; run `orvel auth setup-git` to finish\n"))
          << r.err;
      EXPECT_EQ(git({"--get-all", helper_key}).out, "\n");
      EXPECT_FALSE(fs::exists(home_ / ".gitconfig.lock"));
      EXPECT_TRUE(git({"--add", "later.write", "works"}).success());

      sandbox_.set_env("GIT_STUB_SIGNAL", std::nullopt);
      const OrvelRun again_run = run_orvel(sandbox_, args);
      EXPECT_EQ(again_run.status, 0) << again_run.err;
      EXPECT_EQ(git({"--get-all", helper_key}).out, "\n!orvel git-credential\n");
    }
  }
}

// A script that runs the command stops where the command was stopped:
// Ctrl-C reaches the shell and orvel alike (their group, as a terminal
// sends it), and the shell, seeing orvel end by it, ends by it too, as it
// does for any program (it would go on after a program that handled
// Ctrl-C and exited with a status of its own).
TEST_F(EndedHelpers, AScriptStopsWhereCtrlCStoppedTheCommand) {
  sandbox_.set_env("GIT_STUB_SIGNAL", "INT");
  sandbox_.set_env("GIT_STUB_TARGET", "group");
  ProcessRequest script;
  script.argv = {"/bin/bash", "-c", "\"$0\" auth setup-git; echo next", sandbox_.binary()};
  script.env = sandbox_.env();
  script.stdin_mode = StdinMode::Null;
  script.stdout_mode = OutputMode::Capture;
  script.stderr_mode = OutputMode::Capture;
  const Result<ProcessOutput> ran = run_process(script);
  ASSERT_TRUE(ran.ok()) << ran.error().report();
  EXPECT_TRUE(fs::exists(stub_ / "aimed")) << "the stub never took the lock";
  EXPECT_EQ(ran->signal, SIGINT) << ran->err;
  EXPECT_EQ(ran->out, "");
  EXPECT_FALSE(fs::exists(home_ / ".gitconfig.lock"));
}

// A stop at each write of `auth setup-git` (installing over nothing or over
// a helper of the user's, or removing) and of `skills install`'s hook path,
// however the write meets the ending: the line says what the configuration
// holds, read back here, an empty helper entry left alone is named, and the
// command the line names finishes the change.
TEST_F(EndedHelpers, AStopAtAnyWriteSaysWhatTheConfigurationHolds) {
  const std::string helper_key = "credential.https://tindrel.orvel.dev.helper";
  const std::string hooks = (home_ / ".config/orvel/hooks").string();
  const std::string nothing = "stopped: Git's configuration unchanged\n";
  const std::string empty =
      "stopped: Git's configuration holds an empty credential helper for https://tindrel.orvel.dev, which turns "
      "off every other helper for it; run `orvel auth setup-git` again to finish\n";
  const std::string installed =
      "stopped: Git now gets credentials for https://tindrel.orvel.dev from `orvel git-credential`.\n";
  const std::string skill = "stopped: skill orvel-agents installed for claude; post-commit hook installed, ";
  const std::vector<std::string> setup = {"auth", "setup-git"};
  const std::vector<std::string> unset = {"auth", "setup-git", "--unset"};
  const std::vector<std::string> install = {"skills", "install", "--use-hook", "--level", "user", "--agent", "claude"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> before;  // the key's values first
    std::string key;
    int at;
    AimedWrite how;
    std::string line, held;  // the line, and the key's values it stands for
    std::vector<std::string> finish;  // the command the line names
    std::string whole;
  };
  const Case cases[] = {
      {"the empty entry, written", setup, {}, helper_key, 1, AimedWrite::kFinishes, empty, "\n", setup,
       "\n!orvel git-credential\n"},
      {"the empty entry, written before the wait ran out", setup, {}, helper_key, 1, AimedWrite::kOutlivesTheWait,
       empty, "\n", setup, "\n!orvel git-credential\n"},
      {"the empty entry, never written", setup, {}, helper_key, 1, AimedWrite::kNeverWrites, nothing, "", setup,
       "\n!orvel git-credential\n"},
      {"the helper, never written", setup, {}, helper_key, 2, AimedWrite::kNeverWrites, empty, "\n", setup,
       "\n!orvel git-credential\n"},
      {"the helper, written", setup, {}, helper_key, 2, AimedWrite::kFinishes, installed,
       "\n!orvel git-credential\n", {}, ""},
      {"the user's helper removed", setup, {"store"}, helper_key, 1, AimedWrite::kFinishes,
       "stopped: Git's configuration holds no credential helper for https://tindrel.orvel.dev; run `orvel auth "
       "setup-git` again to finish\n",
       "", setup, "\n!orvel git-credential\n"},
      {"the removal, written before the wait ran out", unset, {"", "!orvel git-credential"}, helper_key, 1,
       AimedWrite::kOutlivesTheWait,
       "stopped: Git no longer gets credentials for https://tindrel.orvel.dev from `orvel git-credential`.\n", "",
       {}, ""},
      {"the removal, never written", unset, {"", "!orvel git-credential"}, helper_key, 1,
       AimedWrite::kNeverWrites, nothing, "\n!orvel git-credential\n", unset, ""},
      {"the hook path, written before the wait ran out", install, {}, "core.hooksPath", 1,
       AimedWrite::kOutlivesTheWait, skill + "core.hooksPath set\n", hooks + "\n", {}, ""},
      {"the hook path, never written", install, {}, "core.hooksPath", 1, AimedWrite::kNeverWrites,
       skill + "core.hooksPath unchanged; run `orvel skills install --level user --agent claude --use-hook` to "
               "finish\n",
       "", {"skills", "install", "--level", "user", "--agent", "claude", "--use-hook"}, hooks + "\n"},
  };
  const fs::path state = sandbox_.root() / "write-stub";
  use_git_write_stub(sandbox_, state);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home_ / ".gitconfig");
    for (const std::string& value : c.before) ASSERT_TRUE(git({"--add", c.key, value}).success());
    aim_git_write(sandbox_, state, c.at, c.how);
    OrvelProcess run(sandbox_, c.args);
    const OrvelRun r = run.wait();
    unaim_git_write(sandbox_);
    EXPECT_EQ(r.err, said_while_git_writes(c.how) + c.line);
    EXPECT_EQ(git({"--get-all", c.key}).out, c.held);
    EXPECT_FALSE(fs::exists(home_ / ".gitconfig.lock"));
    if (c.finish.empty()) continue;
    const OrvelRun again = run_orvel(sandbox_, c.finish);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(git({"--get-all", c.key}).out, c.whole);
  }
}

// A browser that stays in the foreground as orvel's child, in orvel's
// group, ends with the TERM that ends orvel, for both commands that open
// one: nothing is left of it once orvel is done. (That it gets the TERM
// before anything kills it, only its parent can read from its end: the
// run's own tests show it.)
TEST_F(EndedHelpers, AForegroundBrowserEndsWithTheTermThatEndsOrvel) {
  FakeService service;
  sandbox_.use_services(service);
  const fs::path browser = sandbox_.root() / "browser";
  std::ofstream(browser) << "#!/bin/sh\n"
                            "echo $$ >\"$0.pid\"\n"
                            "kill -s TERM \"$PPID\"\n"
                            "exec sleep 60\n";
  fs::permissions(browser, fs::perms::owner_all);
  sandbox_.set_env("ORVEL_BROWSER", browser.string());
  sandbox_.set_env("ORVEL_BROWSER_LAUNCH_LOG", std::nullopt);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"auth", "login"}, std::vector<std::string>{"persona", "browse"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // Browsing as a persona takes the user's token; signing in, none.
    sandbox_.set_env("ORVEL_TOKEN", args[0] == "persona" ? std::optional<std::string>("tok") : std::nullopt);
    fs::remove(browser.string() + ".pid");
    OrvelProcess run(sandbox_, args);
    const OrvelRun r = run.wait();
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    pid_t opened = 0;
    std::ifstream(browser.string() + ".pid") >> opened;
    ASSERT_GT(opened, 0);
    EXPECT_TRUE(sleep_ends(opened));
  }
}

// A keyring helper that exits while a process it started still holds its
// error output: `auth set` is done once the helper is, says where the
// token is, and leaves that process running (nothing waited for it).
TEST_F(EndedHelpers, AKeyringHelperIsWaitedForUntilItExits) {
  SecretToolStub keyring(sandbox_.root(), sandbox_.bin(), SecretToolStub::Mode::Usable);
  sandbox_.set_env("SECRET_TOOL_STUB_DIR", keyring.dir().string());
  keyring.leave_running_after("store");
  const OrvelRun r = run_orvel(sandbox_, {"auth", "set", "tok-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(keyring.holds("tok-1"));
  const pid_t left = keyring.left_running();
  ASSERT_GT(left, 0);
  EXPECT_TRUE(sleep_runs(left));
}

// A sign-in cut (TERM, then TERM again) while the keyring's helper has
// stored the credential and is yet to exit: the helper gets the signal
// first, and the line never says the credential is stored nowhere; it
// says how to look, and the look finds it.
TEST_F(EndedHelpers, ALoginCutAfterTheKeyringStoredNeverSaysStoredNowhere) {
  FakeService service;
  service.on("POST", "/oauth/token",
             FakeReply::json(200, R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600})"));
  sandbox_.use_services(service);
  sandbox_.set_env("ORVEL_AUTH_BASE_URL", service.base_url());
  sandbox_.set_env("ORVEL_BROWSER", "none");
  SecretToolStub keyring(sandbox_.root(), sandbox_.bin(), SecretToolStub::Mode::Usable);
  sandbox_.set_env("SECRET_TOOL_STUB_DIR", keyring.dir().string());
  // Long enough that only the cut ends it.
  keyring.linger_next("store", "", 60);
  OrvelProcess login(sandbox_, {"auth", "login"}, "code-1\n");
  const pid_t helper = keyring.wait_lingering();
  ASSERT_GT(helper, 0) << login.err();
  SignalWitness helpers_group(helper);
  ASSERT_TRUE(helpers_group.joined());
  login.signal(SIGTERM);
  ASSERT_TRUE(wait_until([&] { return login.err().find("Ctrl-C again to stop now") != std::string::npos; }))
      << login.err();
  login.signal(SIGTERM);
  const OrvelRun r = login.wait();
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  EXPECT_EQ(r.err.find("stored nowhere"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stopped: signed in, and the credential may have been stored; `orvel auth status` says "
                       "whether it was (if not, run `orvel auth login` again)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(helpers_group.first_signal(), SIGTERM) << r.err;
  EXPECT_TRUE(keyring.holds("acc-1"));
  EXPECT_EQ(run_orvel(sandbox_, {"auth", "status"}).out.rfind("authenticated", 0), 0u);
}

}  // namespace
}  // namespace orvel::testing
