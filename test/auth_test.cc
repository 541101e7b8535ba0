// `orvel auth` and `orvel whoami` end to end: the real binary against a
// loopback auth host and code-review service, in a sandboxed home.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/fake_auth_host.h"
#include "test/support/fake_service.h"
#include "lib/base/subprocess.h"
#include "test/support/file_state.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"
#include "test/support/pty.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;

// The seconds of "authenticated; access token expires in {n}s", or -1.
long long status_seconds(const std::string& out) {
  const std::string head = "authenticated; access token expires in ";
  // The prefix must sit at position 0, at least one character must lie between it and the closing
  // "s\n", and the text must end in that pair; for example head + "42s\n" yields 42, while
  // "authenticated; access token expiry unknown\n" fails the prefix check and yields -1.
  if (out.rfind(head, 0) != 0 || out.size() < head.size() + 3 || out.substr(out.size() - 2) != "s\n")
    return -1;
  const std::string digits = out.substr(head.size(), out.size() - head.size() - 2);
  // Any non-digit, such as a sign or a space, returns -1, so stoll only ever sees plain decimal
  // digits.
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text, so a replacement is never scanned again; for
  // example, turning ':' into "%3A" in "a:b:c" gives "a%3Ab%3Ac" after two finds.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Standard error without the file store's one-line notice that no keyring
// was found, which depends on the machine rather than on the command.
std::string without_keyring_notice(const std::string& err) {
  std::string kept;
  std::size_t at = 0;
  // The loop walks the text one line at a time and keeps each line's newline with it. A final line
  // without a newline runs to the end of the text and is kept the same way.
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    // Only lines that begin with the notice at column 0 are dropped. With "No OS keyring
    // ...\ndebug: x\n" the result is "debug: x\n".
    if (line.rfind("No OS keyring", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

// Each test builds a fresh fixture, so the fake service, the sandboxed home and its environment do
// not carry over from one test to the next. The service is declared before the sandbox, so it is
// built first and destroyed last.
class AuthTest : public ::testing::Test {
 protected:
  AuthTest() {
    // The sandbox is pointed at the fake service. A test that calls set_env later overrides what
    // this call set.
    sandbox.use_services(service);
    // With "none", login opens no browser and prints no browser lines (see
    // BrowserLaunchOutcomesAreToldAndTheFlowGoesOn), so tests that do not choose a browser run
    // headless.
    sandbox.set_env("ORVEL_BROWSER", "none");
    // std::nullopt removes the variable from the child's environment rather than setting it empty,
    // just as the fork in SetHidesTheTokenOnATerminalThatIsNotTheControllingOne calls unsetenv for
    // such values.
    sandbox.set_env("ORVEL_BROWSER_LAUNCH_LOG", std::nullopt);
  }

  fs::path home() const { return sandbox.root() / "orvel-home"; }
  fs::path config() const { return home() / "config"; }
  // The file is read raw, so tests compare bytes and substrings of the store's JSON as written,
  // spacing included.
  std::string credentials() const { return slurp(home() / "credentials.json"); }
  // The file is written directly, without going through the binary, so a test can plant any
  // expiry, base URL or malformed member before a command runs.
  void store(const std::string& account_json) {
    put_file(home() / "credentials.json", account_json);
  }

  // Whatever is given as input becomes the child's standard input, and the default is an empty
  // input.
  OrvelRun run(std::vector<std::string> args, const std::string& input = "") {
    return run_orvel(sandbox, args, input);
  }

  FakeService service;
  Sandbox sandbox;
};

// ---- status, set ----------------------------------------------------------

TEST_F(AuthTest, StatusReportsTheStoredUsersExpiry) {
  // There is no credentials file at this point, so status fails with exit code 1.
  OrvelRun none = run({"auth", "status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: not authenticated; run `orvel auth login`\n");

  // ORVEL_TOKEN does not make a stored credential appear.
  sandbox.set_env("ORVEL_TOKEN", "env-token");
  // A token in the environment is not a stored credential, so status still exits 1.
  EXPECT_EQ(run({"auth", "status"}).status, 1);

  // A stored expiry in the past is reported as 0 seconds left, not as a negative count.
  store(R"({"default":{"access_token":"t","auth_base_url":"x","access_expires_at":5}})");
  OrvelRun past = run({"auth", "status"});
  EXPECT_EQ(past.status, 0) << past.err;
  EXPECT_EQ(past.out, "authenticated; access token expires in 0s\n");

  // An access_expires_at of 0 is read as "no expiry recorded" and gives the unknown wording.
  store(R"({"default":{"access_token":"t","auth_base_url":"x","access_expires_at":0}})");
  EXPECT_EQ(run({"auth", "status"}).out, "authenticated; access token expiry unknown\n");

  store(R"({"default":{"access_token":"t","auth_base_url":"x","access_expires_at":32503680000}})");
  // The only check is that more than a million seconds remain, so the test does not depend on the
  // clock beyond that bound.
  EXPECT_GT(status_seconds(run({"auth", "status"}).out), 1000000);
}

TEST_F(AuthTest, SetMasksTheTokenItStores) {
  // Masking counts characters, not bytes. Six characters are all starred. From seven characters
  // on, the mask keeps the first two characters, then "...", then the last four; for example
  // "abcdefg" becomes "ab" + "..." + "defg". Spaces count too, so the ten-character "  tok en  "
  // becomes "  ...en  ". The eight-character accented token becomes "éb...efgé", not a byte slice.
  struct Case {
    std::string token, masked;
  };
  for (const Case& c : std::vector<Case>{{"abcdef", "******"},
                                         {"abcdefg", "ab...defg"},
                                         {"  tok en  ", "  ...en  "},
                                         {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "******"},
                                         {"\u00e9bcdefg\u00e9", "\u00e9b...efg\u00e9"}}) {
    OrvelRun r = run({"auth", "set", c.token});
    ASSERT_EQ(r.status, 0) << c.token << r.err;
    // The success line names the store's full path and its 0600 mode, so a change to the file's
    // location or mode breaks this comparison.
    EXPECT_EQ(r.out, "stored token " + c.masked + " in file credential store " +
                         (home() / "credentials.json").string() + " (0600)\n");
    // Stored as given, spaces included, with no expiry and the current host.
    EXPECT_NE(credentials().find("\"access_token\": \"" + c.token + "\""), std::string::npos)
        << credentials();
  }
  // Set records the host in use, which is the fake service wired in by the fixture, as
  // auth_base_url.
  EXPECT_NE(credentials().find("\"auth_base_url\": \"" + service.base_url() + "\""),
            std::string::npos);
  // A token set by hand has no expiry, so status reports it as unknown.
  EXPECT_EQ(run({"auth", "status"}).out, "authenticated; access token expiry unknown\n");
}

TEST_F(AuthTest, SetRefusesWhatItCannotStore) {
  struct Case {
    std::vector<std::string> args;
    std::string input, error;
  };
  // These cases cover, in order: a token given both as an argument and through --stdin; no token
  // with piped, non-terminal input, which gets a hint rather than a read; an argument made only of
  // spaces; standard input holding only line breaks and a space, which is empty once trimmed; and
  // bytes that are not UTF-8, which fail the read.
  for (const Case& c : std::vector<Case>{
           {{"auth", "set", "tok", "--stdin"}, "x\n", "pass a token argument or --stdin, not both"},
           {{"auth", "set"}, "piped\n", "missing token; use `orvel auth set --stdin` to avoid shell history"},
           {{"auth", "set", "   "}, "", "token must not be empty"},
           {{"auth", "set", "--stdin"}, "\r\n \n", "token must not be empty"},
           {{"auth", "set", "--stdin"}, "\xff\xfe", "read token from stdin"},
       }) {
    OrvelRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.error;
    // rfind with position 0 tests for a prefix, so a "Caused by" chain after the first line does
    // not fail the check.
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\n", 0), 0u) << r.err;
    // No refusal may leave a credentials file behind, because every case starts with none.
    EXPECT_FALSE(fs::exists(home() / "credentials.json"));
  }
}

TEST_F(AuthTest, SetFromStdinDropsOnlyLineBreaksAtTheEnds) {
  // The leading "\n" and the trailing "\r\n" are removed, but the spaces around the token stay.
  // This is stricter than the argument form, where a token made only of spaces is refused.
  OrvelRun r = run({"auth", "set", "--stdin"}, "\n tok-12345 \r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(credentials().find("\"access_token\": \" tok-12345 \""), std::string::npos);
}

TEST_F(AuthTest, SetTakesThePlaintextTokenOutOfTheConfig) {
  // Only the token: the file goes.
  put_file(config(), "token = \"plain\"\n", fs::perms(0644));
  // A config file whose only key is the token is deleted, not left empty.
  ASSERT_EQ(run({"auth", "set", "new-token"}).status, 0);
  EXPECT_FALSE(fs::exists(config()));

  // Everything else stays byte for byte: comments, unknown keys, the order,
  // the tables and the mode.
  const std::string kept = "# mine\nunknown = 1 # why\nbase_url = \"https://b.example\"\n\n"
                           "[personas.email]\ntemplate = \"{slug}@x\"\nzed = \"z@x\"\nann = \"a@x\"\n";
  // The token line here is indented, single-quoted and carries a trailing comment. The whole line
  // goes, while the surrounding lines, the table with its out-of-order keys, and mode 0640 must
  // survive unchanged.
  put_file(config(), "# mine\nunknown = 1 # why\n  token = 'plain' # pasted\nbase_url = \"https://b.example\"\n\n"
                     "[personas.email]\ntemplate = \"{slug}@x\"\nzed = \"z@x\"\nann = \"a@x\"\n",
           fs::perms(0640));
  ASSERT_EQ(run({"auth", "set", "new-token"}).status, 0);
  EXPECT_EQ(slurp(config()), kept);
  // Only the permission bits are compared, so the edit must keep the file's mode and not reset it
  // to a default.
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all, fs::perms(0640));

  // A file left with unknown keys alone is the user's still.
  put_file(config(), "token = \"plain\"\ncolour = \"blue\"\n");
  // Once the token is removed, an unknown key is all that is left, and the file stays with just
  // that line.
  ASSERT_EQ(run({"auth", "set", "new-token"}).status, 0);
  EXPECT_EQ(slurp(config()), "colour = \"blue\"\n");

  // A blank token is left byte for byte.
  const std::string blank = "token = \"  \" # keep\nbase_url = \"https://b.example/\"\n";
  put_file(config(), blank);
  // A value of only spaces is not treated as a token to remove, so even its comment and spacing
  // stay exactly as they were.
  ASSERT_EQ(run({"auth", "set", "new-token"}).status, 0);
  EXPECT_EQ(slurp(config()), blank);
}

// Every regular file under `dir` that holds `text`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<fs::path> found;
  // The recursive iterator does not descend into linked directories by default. is_regular_file
  // follows links, so without the is_symlink check the link at config() would be reported as well
  // as its target.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink() && slurp(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path());
  }
  return found;
}

// A configuration kept elsewhere through a link, or a relative chain of two:
// the token leaves the file at the end of the chain, which is left empty when
// nothing else is in it, and the links stay.
TEST_F(AuthTest, SetTakesTheTokenOutOfALinkedConfig) {
  // Each case rebuilds a tree under the sandbox root: a dotfiles folder holding the real file,
  // with config() as a link into it.
  const fs::path dotfiles = sandbox.root() / "dotfiles";
  const fs::path target = dotfiles / "orvel" / "config";
  struct Case {
    const char* name;
    std::string text, left;
    bool two_hops;
  } cases[] = {
      {"one link", "token = \"SECRET_abc\"\n", "", false},
      {"two relative hops", "token = \"SECRET_abc\"\n", "", true},
      {"a byte order mark", "\xEF\xBB\xBFtoken = \"SECRET_abc\"\n", "", true},
      {"other lines", "token = \"SECRET_abc\"\n# mine\n", "# mine\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree and the link from the previous case are removed first, so each case starts from the
    // same empty layout.
    fs::remove_all(dotfiles);
    fs::remove(config());
    put_file(target, c.text);
    if (c.two_hops) {
      // Both links are relative. config() in root/orvel-home resolves "../dotfiles/hop" to
      // root/dotfiles/hop, and that link resolves "orvel/config" against root/dotfiles, which
      // reaches target. The binary therefore has to resolve each hop against the folder of the
      // link it is in.
      fs::create_symlink("orvel/config", dotfiles / "hop");
      fs::create_symlink("../dotfiles/hop", config());
    } else {
      fs::create_symlink(target, config());
    }
    OrvelRun r = run({"auth", "set", "new-token"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The edit must write through the chain: replacing the link with a plain file would fail this
    // check.
    EXPECT_TRUE(fs::is_symlink(config()));
    // slurp follows the links, so this reads the edited target. Even the file holding only a byte
    // order mark and the token ends up empty here.
    EXPECT_EQ(slurp(config()), c.left);
    // The secret must be absent from every regular file in the sandbox, which also covers
    // temporary or backup copies left beside the target.
    EXPECT_EQ(files_holding(sandbox.root(), "SECRET_abc"), std::vector<fs::path>{});
    EXPECT_NE(credentials().find("new-token"), std::string::npos);
  }
  // A file of the mark and the token alone, not through a link, goes.
  fs::remove(config());
  // Unlike the linked cases, where the target stays as an empty file, a plain file holding only
  // the mark and the token is deleted.
  put_file(config(), "\xEF\xBB\xBFtoken = \"SECRET_abc\"\n");
  ASSERT_EQ(run({"auth", "set", "new-token"}).status, 0);
  EXPECT_FALSE(fs::exists(config()));
}

// A token that could not be taken out of the configuration would leave every
// command refusing the file: the new one is stored only once the edit is
// known to succeed, wherever the auth host comes from.
TEST_F(AuthTest, SetWithAConfigItCannotEditStoresNothing) {
  // An expiry of 0 means no expiry is recorded. The JSON is written as one compact line, so any
  // rewrite by the binary would change these bytes.
  const std::string stored = R"({"default":{"access_token":"old","auth_base_url":"x","access_expires_at":0}})";
  struct Case {
    const char* name;
    std::string text, error;
  } cases[] = {
      {"not TOML", "token = [\n", "parse config"},
      {"a duplicate key", "token = \"a\"\ntoken = \"b\"\n", "parse config"},
      {"past 16 MiB", "token = \"a\"\n#" + std::string(std::size_t{16} << 20, 'x') + "\n", "read config"},
  };
  for (const Case& c : cases) {
    // Each case runs with the host taken from the environment and with it unset. A host from the
    // environment does not make the broken config any less of an obstacle.
    for (bool host_from_env : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (host_from_env ? ", host from the environment" : ""));
      // std::optional(...) wraps the URL so both branches of the conditional share the type
      // std::optional<std::string> with std::nullopt.
      sandbox.set_env("ORVEL_AUTH_BASE_URL", host_from_env ? std::optional(service.base_url()) : std::nullopt);
      put_file(config(), c.text);
      store(stored);
      OrvelRun r = run({"auth", "set", "tok-1234"});
      EXPECT_EQ(r.status, 1);
      // Only the first 200 bytes of standard error are printed when the check fails, which keeps
      // failure output short if the message carries a long tail.
      EXPECT_EQ(r.err.rfind("Error: " + c.error + " " + config().string() + "\n", 0), 0u) << r.err.substr(0, 200);
      // The old credential must be byte-identical afterwards, because the new token is stored only
      // after the config edit succeeds.
      EXPECT_EQ(credentials(), stored);
    }
  }
}

// A folder that refuses the edit (a read-only file system, which refuses
// root too, in a mount namespace of the test's own), reached through a link:
// nothing is stored, and the error names the folder.
TEST_F(AuthTest, SetWithAConfigInAReadOnlyFolderStoresNothing) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare";
  ProcessRequest probe;
  // The probe runs unshare with -r and -m, giving a new user namespace with the caller mapped to
  // root and a private mount namespace. It then mounts a tmpfs there to learn whether this machine
  // allows such mounts at all.
  probe.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "/bin/mount -t tmpfs tmpfs /mnt"};
  probe.stderr_mode = OutputMode::Capture;
  if (Result<ProcessOutput> can = run_process(probe); !can || !can->success())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";

  // The folder is empty on the host. It gets its contents and its read-only mount only inside the
  // child's private namespace.
  const fs::path folder = sandbox.root() / "read-only";
  fs::create_directories(folder);
  fs::create_directories(home());
  // The link's target does not exist on the host. Inside the namespace it resolves to the file the
  // script writes.
  fs::create_symlink(folder / "config", config());
  const std::string stored = R"({"default":{"access_token":"old","auth_base_url":"x","access_expires_at":0}})";
  for (bool host_from_env : {true, false}) {
    SCOPED_TRACE(host_from_env ? "host from the environment" : "host from the config");
    sandbox.set_env("ORVEL_AUTH_BASE_URL", host_from_env ? std::optional(service.base_url()) : std::nullopt);
    store(stored);
    // Under sh -c, "$0" is the binary and "$1" the folder. The script mounts a tmpfs over the
    // folder, writes a token file there, remounts the folder read-only, then execs the binary in
    // that namespace. This way even mapped root cannot write there.
    const OrvelRun r = run_orvel_binary(
        sandbox, "/usr/bin/unshare",
        {"-rm", "/bin/sh", "-c",
         "/bin/mount -t tmpfs tmpfs \"$1\" && printf 'token = \"SECRET_abc\"\\n' > \"$1/config\" && "
         "/bin/mount -o remount,ro tmpfs \"$1\" && exec \"$0\" auth set new-token",
         std::string(ORVEL_BINARY), folder.string()});
    EXPECT_EQ(r.status, 1);
    // The chain shows that the edit creates a new file in the folder, not writing in place. The
    // final line is the EROFS errno text as the binary formats it.
    EXPECT_EQ(r.err, "Error: write config " + config().string() + "\n\nCaused by:\n    0: create a file in " +
                         folder.string() + "\n    1: Read-only file system (os error 30)\n");
    EXPECT_EQ(credentials(), stored);
  }
}

// `orvel auth set` with no token, typed at its hidden prompt.
TerminalRun auth_set_on_terminal(const Sandbox& sandbox, const std::string& typed) {
  // The session waits for the prompt and then types only once echo is off, so the test never types
  // into a terminal that would still show the text.
  return run_on_terminal({{ORVEL_BINARY, "auth", "set"},
                                   sandbox.env(),
                                   "Paste token (input hidden): ",
                                   typed,
                                   /*type_after_echo_off=*/true});
}

TEST_F(AuthTest, SetPromptsOnATerminalWithoutEchoAndRestoresIt) {
  TerminalRun ok = auth_set_on_terminal(sandbox, "typed-secret-1\n");
  // screen is everything the terminal displayed, so the typed token must not appear in it
  // anywhere.
  EXPECT_EQ(ok.status, 0) << ok.screen;
  EXPECT_EQ(ok.screen.find("typed-secret-1"), std::string::npos) << ok.screen;
  EXPECT_NE(ok.screen.find("Paste token (input hidden): "), std::string::npos);
  // "typed-secret-1" has 14 characters, so it is masked as its first two, "ty", then "...", then
  // its last four, "et-1".
  EXPECT_EQ(ok.out.rfind("stored token ty...et-1 in ", 0), 0u) << ok.out;
  // Echo must be back on after a success.
  EXPECT_TRUE(ok.echo_after);
  EXPECT_NE(credentials().find("\"access_token\": \"typed-secret-1\""), std::string::npos);

  // A refusal must also restore echo.
  TerminalRun blank = auth_set_on_terminal(sandbox, "   \n");
  EXPECT_EQ(blank.status, 1);
  EXPECT_NE(blank.screen.find("Error: token must not be empty"), std::string::npos) << blank.screen;
  EXPECT_TRUE(blank.echo_after);
}

// A person pressing Ctrl-C, or a wrapper ending the command, halfway through
// a token: the program ends by that signal as it always did, the terminal
// shows what is typed again, and the half-typed token is gone rather than
// left for the shell to read as its next command line.
TEST_F(AuthTest, SetInterruptedAtItsHiddenPromptLeavesTheTerminalEchoing) {
  // In each case, typed is what reaches the terminal, sent is the signal delivered afterwards (0
  // for none), and ends_by is the signal the process must die of.
  struct Case {
    const char* name;
    std::string typed;
    int sent;
    int ends_by;
  } const cases[] = {
      {"Ctrl-C", "half-a-tok\x03", 0, SIGINT},
      {"SIGINT", "half-a-tok", SIGINT, SIGINT},
      {"SIGTERM", "half-a-tok", SIGTERM, SIGTERM},
      {"SIGHUP", "half-a-tok", SIGHUP, SIGHUP},
      {"SIGUSR1", "half-a-tok", SIGUSR1, SIGUSR1},
      {"SIGUSR2", "half-a-tok", SIGUSR2, SIGUSR2},
      {"SIGALRM", "half-a-tok", SIGALRM, SIGALRM},
      {"SIGVTALRM", "half-a-tok", SIGVTALRM, SIGVTALRM},
      {"SIGPROF", "half-a-tok", SIGPROF, SIGPROF},
      {"a real-time signal", "half-a-tok", SIGRTMIN + 3, SIGRTMIN + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSession session{{ORVEL_BINARY, "auth", "set"}, sandbox.env(), "Paste token (input hidden): ", c.typed,
                            /*type_after_echo_off=*/true};
    session.then_signal = c.sent;
    TerminalRun r = run_on_terminal(session);
    // The process must end by the same signal, not by a normal exit, so a shell or wrapper sees
    // the usual signal status.
    EXPECT_EQ(r.signal, c.ends_by) << r.screen;
    EXPECT_TRUE(r.echo_after);
    EXPECT_EQ(r.screen.find("half-a-tok"), std::string::npos) << r.screen;
    // Only a newline may be left pending for the shell, so the half-typed token must have been
    // discarded rather than kept as input.
    EXPECT_EQ(r.left_for_shell, "\n");
    // No case may leave a credentials file behind.
    EXPECT_FALSE(fs::exists(home() / "credentials.json"));
  }
}

// Ctrl-Z at the prompt, then `fg`: the shell showed typing again while the
// program was stopped, so the prompt hides it again and asks anew; what was
// typed before the stop is gone, and the token typed after it is stored
// without being shown.
TEST_F(AuthTest, SetStoppedAtItsHiddenPromptHidesTheTokenAgainOnceContinued) {
  // "\x1a" is the terminal's suspend character. With as_job the binary runs under job control, so
  // Ctrl-Z stops it, and then_typed is typed once it has been continued in the foreground.
  TerminalSession session{{ORVEL_BINARY, "auth", "set"}, sandbox.env(), "Paste token (input hidden): ", "half\x1a",
                          /*type_after_echo_off=*/true};
  session.then_typed = {"typed-secret-2\n"};
  session.as_job = true;
  TerminalRun r = run_on_terminal(session);
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen.find("typed-secret-2"), std::string::npos) << r.screen;
  // Neither what was typed before the stop nor the token typed after it may appear on the screen.
  EXPECT_EQ(r.screen.find("half"), std::string::npos) << r.screen;
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(r.left_for_shell, "\n");
  // Only the text typed after continuing is stored; the "half" typed before the stop is dropped.
  EXPECT_NE(credentials().find("\"access_token\": \"typed-secret-2\""), std::string::npos) << credentials();
}

// A terminal on standard input that is not the process's controlling one
// (`orvel auth set < /dev/pts/N`) has no job control and no shell sharing
// it: the prompt hides the typing there all the same.
TEST_F(AuthTest, SetHidesTheTokenOnATerminalThatIsNotTheControllingOne) {
  // The pty is opened in the test process and the child never calls setsid, so the follower is not
  // the child's controlling terminal.
  Pty pty;
  termios echoing{};
  ASSERT_EQ(::tcgetattr(pty.follower(), &echoing), 0);
  // Echo is forced on first, so the poll below can see the binary turn it off.
  echoing.c_lflag |= ECHO;
  ASSERT_EQ(::tcsetattr(pty.follower(), TCSANOW, &echoing), 0);
  std::vector<char*> argv = {const_cast<char*>(ORVEL_BINARY), const_cast<char*>("auth"),
                             const_cast<char*>("set"), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pty.follower(), 0);
    ::dup2(pty.follower(), 1);
    ::dup2(pty.follower(), 2);
    // The child copies the sandbox environment by hand: set values are exported, and std::nullopt
    // entries are unset.
    for (const auto& [name, value] : sandbox.env()) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  bool hidden = false;
  // The loop polls up to 1000 times with 10 ms sleeps, about ten seconds, for the binary to clear
  // ECHO before anything is typed.
  for (int i = 0; i < 1000 && !hidden; ++i) {
    termios t{};
    hidden = ::tcgetattr(pty.follower(), &t) == 0 && !(t.c_lflag & ECHO);
    if (!hidden) ::usleep(10'000);
  }
  EXPECT_TRUE(hidden);
  pty.type("typed-secret-4\n");
  int status = 0;
  // The wait polls for about ten seconds as well. If the loop reaps the child, the later WNOHANG
  // call returns -1, not 0, so the kill is skipped and status keeps the exit that was reaped.
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
  // A child still running at this point is killed and reaped, so a hung prompt fails the test
  // instead of blocking it.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string screen = pty.read_available(200);
  // The exit must be normal with code 0; death by SIGKILL fails this check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(screen.find("typed-secret-4"), std::string::npos) << screen;
  EXPECT_NE(credentials().find("\"access_token\": \"typed-secret-4\""), std::string::npos) << credentials();
}

// A SIGCONT that no stop came before (another program's, or a shell's `kill
// -CONT`) is not a return to the prompt: nothing is asked again and nothing
// typed is dropped, so the person goes on typing the one token.
TEST_F(AuthTest, SetIgnoresAStrayContinueAtItsHiddenPrompt) {
  // A SIGCONT arrives after "first-part" is typed with no stop before it, and typed_after_signal
  // finishes the same line.
  TerminalSession session{{ORVEL_BINARY, "auth", "set"}, sandbox.env(), "Paste token (input hidden): ",
                          "first-part", /*type_after_echo_off=*/true};
  session.then_signal = SIGCONT;
  session.typed_after_signal = "-second\n";
  TerminalRun r = run_on_terminal(session);
  EXPECT_EQ(r.status, 0) << r.screen;
  const std::size_t prompt = r.screen.find("Paste token (input hidden): ");
  // The search for a second prompt starts one byte past the first, so any repeated prompt would be
  // found.
  EXPECT_EQ(r.screen.find("Paste token (input hidden): ", prompt + 1), std::string::npos) << r.screen;
  // The text typed before the signal is kept but never shown.
  EXPECT_EQ(r.screen.find("first-part"), std::string::npos) << r.screen;
  // The two parts are joined into one token, which shows that nothing typed before the SIGCONT was
  // dropped.
  EXPECT_NE(credentials().find("\"access_token\": \"first-part-second\""), std::string::npos) << credentials();
}

// A paste longer than the terminal's line buffer arrives cut at 4,095 bytes:
// refused rather than stored as if whole.
TEST_F(AuthTest, SetRefusesATokenTheTerminalCut) {
  // Ten thousand bytes pass through the terminal's canonical line buffer, which keeps 4,095 bytes
  // of the line, so the binary sees a cut line and must refuse it.
  TerminalRun r = auth_set_on_terminal(sandbox, std::string(10'000, 'k') + "\n");
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_NE(r.screen.find("Error: the terminal cut the token at 4,095 bytes; pass it with --stdin"),
            std::string::npos) << r.screen.substr(0, 300);
  EXPECT_TRUE(r.echo_after);
  // A refusal must leave no credentials file.
  EXPECT_FALSE(fs::exists(home() / "credentials.json"));

  // One byte short of the buffer is whole.
  TerminalRun whole = auth_set_on_terminal(sandbox, std::string(4'094, 'k') + "\n");
  EXPECT_EQ(whole.status, 0) << whole.screen.substr(0, 300);
  EXPECT_NE(credentials().find("\"access_token\": \"" + std::string(4'094, 'k') + "\""), std::string::npos);
}

// Started with `&` at an interactive bash, whose line editor holds the
// terminal in its own modes meanwhile (no canonical input, carriage return
// kept), then brought back with `fg`: the prompt takes the terminal as a
// prompt needs it, so Backspace corrects and Enter ends the token.
TEST_F(AuthTest, SetStartedInTheBackgroundTakesTheTerminalWhenBroughtBack) {
  // The test needs an interactive bash, so it is skipped where /bin/bash is missing.
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs bash";
  InteractiveShell shell(sandbox.env());
  // InteractiveShell drives bash on a terminal. "\r" is typed as Enter because bash's line editor
  // keeps carriage returns as they come.
  ASSERT_TRUE(shell.wait_for("$ ")) << shell.screen();
  shell.type(std::string(ORVEL_BINARY) + " auth set &\r");
  ASSERT_TRUE(shell.wait_for("Paste token (input hidden): ")) << shell.screen();
  // Stopped by its read from the background while the shell reads its next
  // command line.
  ::usleep(500'000);
  shell.type("fg\r");
  ASSERT_TRUE(shell.wait_for("Paste token (input hidden): ")) << shell.screen();
  // Typing waits for echo to go off after fg, because the prompt must first take the terminal back
  // from the shell's modes.
  ASSERT_TRUE(shell.wait_for_echo_off()) << shell.screen();
  // "\x7f" is Backspace and erases the X only if the prompt has restored canonical input.
  shell.type("typed-seX\x7f");
  shell.type("cret-3\r");
  // "typed-secret-3" masks to "ty...et-3", which confirms that the erased X is not part of the
  // stored token.
  ASSERT_TRUE(shell.wait_for("stored token ty...et-3 in ")) << shell.screen();
  EXPECT_EQ(shell.screen().find("typed-se"), std::string::npos) << shell.screen();
  EXPECT_NE(credentials().find("\"access_token\": \"typed-secret-3\""), std::string::npos) << credentials();
}

// ---- login ----------------------------------------------------------------

constexpr const char* kTokens =
    R"({"access_token":"acc-secret","refresh_token":"ref-secret","expires_in":3600,"refresh_expires_in":86400,"extra":1})";

std::string expected_authorize_url(const std::string& base, const FakeAuthHost::Authorization& a) {
  return base + "/oauth/authorize?client_id=orvel-cli&response_type=code&redirect_uri=" +
         replace_all(replace_all(base, ":", "%3A"), "/", "%2F") +
         "%2Foauth%2Fcode%2Fcallback"
         "&scope=repo%3Aread+repo%3Awrite+diff%3Awrite+release%3Awrite&code_challenge=" +
         a.challenge + "&code_challenge_method=S256&state=" + a.state;
}

TEST_F(AuthTest, LoginOpensTheBrowserExchangesThePastedCodeAndStores) {
  // The fake auth host answers the token exchange with kTokens and records every authorization it
  // receives. kTokens includes an unknown "extra" member.
  FakeAuthHost host(service, kTokens);
  const std::string stub = (sandbox.root() / "browser").string();
  const std::string args_log = (sandbox.root() / "browser-args").string();
  // The stub writes its arguments to args_log, which shows the exact URL the binary passed to the
  // browser.
  write_browser_stub(stub, args_log);
  sandbox.set_env("ORVEL_BROWSER", stub);
  // A trailing "/" on the host changes none of the URLs.
  sandbox.set_env("ORVEL_AUTH_BASE_URL", service.base_url() + "//");

  // The code is given with spaces and a newline around it, and the exchange below must send it
  // trimmed.
  OrvelRun r = run({"auth", "login", "--debug"}, "  code-1 \n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(host.authorizations().size(), 1u);
  const FakeAuthHost::Authorization a = host.authorizations()[0];
  const std::string url = expected_authorize_url(service.base_url(), a);
  // The stub received the URL built from the bare base, so trailing slashes on ORVEL_AUTH_BASE_URL
  // are removed.
  EXPECT_EQ(slurp(args_log), url + "\n");
  // The code is read from a pipe and not echoed, so the result line follows "Browser code: " on
  // the same line.
  EXPECT_EQ(r.out, "Opening browser...\n\nIf it does not open, visit:\n" + url +
                       "\n\nAfter authorizing, paste the browser code here.\nBrowser code: "
                       "authenticated; credentials stored in file credential store " +
                       (home() / "credentials.json").string() + " (0600)\n");
  // 43 is the unpadded base64url length of 32 bytes. The S256 challenge, being a SHA-256 digest,
  // always has that length.
  EXPECT_EQ(a.state.size(), 43u);
  EXPECT_EQ(a.challenge.size(), 43u);

  RecordedRequest exchange = service.last_request();
  EXPECT_EQ(exchange.path, "/oauth/token");
  EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
  // No Authorization header is sent, because the client is identified only by client_id in the
  // form.
  EXPECT_EQ(exchange.header("authorization"), std::nullopt);
  // decode_form keeps the order of the pairs, so the key order checked below is the order the
  // binary writes them.
  auto form = decode_form(exchange.body);
  ASSERT_EQ(form.size(), 6u);
  const std::vector<std::string> keys{"grant_type", "client_id", "redirect_uri", "code", "code_verifier", "state"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(form[i].first, keys[i]);
  EXPECT_EQ(form[0].second, "authorization_code");
  EXPECT_EQ(form[2].second, service.base_url() + "/oauth/code/callback");
  EXPECT_EQ(form[3].second, "code-1");
  // The verifier is checked only for its 43-character length; its value is compared to the streams
  // below so that it never leaks.
  EXPECT_EQ(form[4].second.size(), 43u);

  // Diagnostics only: no token, verifier or state on any stream.
  EXPECT_EQ(without_keyring_notice(r.err),
            "debug: token exchange HTTP 200\ndebug: access token expires_in=3600\n"
            "debug: refresh token expires_in=86400\n");
  // The state is part of the URL shown to the user, and nowhere else.
  for (const std::string& secret : {std::string("acc-secret"), form[4].second})
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
  // The state is expected in standard output as part of the URL, so only standard error is
  // searched for it.
  EXPECT_EQ(r.err.find(a.state), std::string::npos);

  const std::string stored = credentials();
  EXPECT_NE(stored.find("\"refresh_token\": \"ref-secret\""), std::string::npos);
  EXPECT_NE(stored.find("\"auth_base_url\": \"" + service.base_url() + "\""), std::string::npos);
  // With expires_in at 3600, status must report between 3500 and 3600 seconds. The 100-second
  // margin absorbs the time the run takes.
  const long long left = status_seconds(run({"auth", "status"}).out);
  EXPECT_LE(left, 3600);
  EXPECT_GE(left, 3500);

  // A second sign-in draws a new state.
  ASSERT_EQ(run({"auth", "login"}, "code-2\n").status, 0);
  // A second login records a second authorization, and its state must differ from the first.
  EXPECT_NE(host.authorizations().at(1).state, a.state);
}

// The auth host's address may hold a password: it reaches the host, and no
// address the user is shown or the host is sent carries it.
TEST_F(AuthTest, LoginShowsNoUserInformationOfTheAuthHost) {
  // The base URL carries a user and password. The expected URL, built from the bare base, must
  // match what the browser got and what was printed.
  FakeAuthHost host(service, kTokens);
  const std::string stub = (sandbox.root() / "browser").string();
  const std::string args_log = (sandbox.root() / "browser-args").string();
  write_browser_stub(stub, args_log);
  sandbox.set_env("ORVEL_BROWSER", stub);
  sandbox.set_env("ORVEL_AUTH_BASE_URL",
                  "http://ann:hunter2@" + service.base_url().substr(std::string("http://").size()));
  OrvelRun r = run({"auth", "login"}, "code-1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(host.authorizations().size(), 1u);
  const std::string url = expected_authorize_url(service.base_url(), host.authorizations()[0]);
  EXPECT_EQ(slurp(args_log), url + "\n");
  EXPECT_NE(r.out.find("\n" + url + "\n"), std::string::npos) << r.out;
  // The password appears on neither stream.
  EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
  // Every request body is searched for the password as well.
  for (const RecordedRequest& request : service.requests()) EXPECT_EQ(request.body.find("hunter2"), std::string::npos);
}

// A reply that holds no credential stores nothing and says what the auth
// host answered and what to do; a refusal says what the host refused.
TEST_F(AuthTest, LoginReportsEachFailureOfTheExchange) {
  // again is the shared suffix of each failure where the host's reply carried no credential.
  const std::string again = ", not a credential: nothing was stored and the previous credential stays; run `orvel "
                            "auth login` again";
  FakeReply cut = FakeReply::json(200, kTokens);
  // The 200 reply is cut after 20 bytes, so the binary gets a partial JSON body.
  cut.cut_body_after = 20;
  FakeReply cut_refusal = FakeReply::json(400, R"({"error":"access_denied"})");
  // The refusal's body is cut after 4 bytes, too soon for its error code to be read.
  cut_refusal.cut_body_after = 4;
  struct Case {
    FakeReply reply;
    std::string error;
    // The decoder's or the transport's words, under the error.
    bool caused = false;
  };
  // A readable JSON error code is quoted as given. A non-JSON or cut refusal falls back to
  // invalid_grant. 2xx replies with no usable token are told apart by what was wrong. Cases with
  // caused set must also carry a "Caused by" chain from the decoder or the transport.
  for (const Case& c : std::vector<Case>{
           {FakeReply::json(400, R"({"error":"access_denied"})"), "login failed with HTTP 400: access_denied"},
           {FakeReply::text(500, "<html>oops</html>"), "login failed with HTTP 500: invalid_grant"},
           {cut_refusal, "login failed with HTTP 400: invalid_grant"},
           {FakeReply::text(204, ""), "the auth host answered 204 with an empty body" + again},
           {FakeReply::json(200, "{}"), "the auth host answered 200 with no `access_token`" + again},
           {FakeReply::json(200, R"({"access_token":null,"expires_in":1})"),
            "the auth host answered 200 with no `access_token`" + again},
           {FakeReply::json(200, R"({"access_token":"a","expires_in":"3600"})"),
            "the auth host answered 200 with a token reply it cannot read" + again, true},
           {FakeReply::text(200, "<html>signed in</html>"), "the auth host answered 200 with a body that is not JSON" + again,
            true},
           {FakeReply::json(201, "[]"), "the auth host answered 201 with JSON that is not an object" + again, true},
           {cut,
            "the auth host answered 200, but its reply could not be read whole: nothing was stored and the "
            "previous credential stays; run `orvel auth login` again",
            true},
       }) {
    SCOPED_TRACE(c.error);
    store(R"({"default":{"access_token":"t","auth_base_url":"x","access_expires_at":5}})");
    service.on("POST", "/oauth/token", c.reply);
    OrvelRun r = run({"auth", "login"}, "code\n");
    EXPECT_EQ(r.status, 1);
    const std::string err = without_keyring_notice(r.err);
    // For caused cases only the head of the message is fixed, because the words of the chain come
    // from the decoder or the transport.
    if (c.caused) {
      EXPECT_EQ(err.rfind("Error: " + c.error + "\n\nCaused by:\n    ", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, "Error: " + c.error + "\n");
    }
    EXPECT_EQ(credentials(), R"({"default":{"access_token":"t","auth_base_url":"x","access_expires_at":5}})");
  }
  // The file is removed so the check for "refresh" below can only match something written by this
  // login.
  fs::remove(home() / "credentials.json");
  // Without refresh members nothing is stored for them.
  service.on("POST", "/oauth/token", FakeReply::json(200, R"({"access_token":"a","expires_in":18446744073709551615})"));
  OrvelRun ok = run({"auth", "login", "--debug"}, "code\n");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(without_keyring_notice(ok.err), "debug: token exchange HTTP 200\ndebug: access token expires_in=18446744073709551615\n");
  EXPECT_EQ(credentials().find("refresh"), std::string::npos);
  // The expiry saturates instead of wrapping into the past.
  EXPECT_NE(credentials().find("18446744073709551615"), std::string::npos) << credentials();
}

// Under `--json` standard output holds one JSON object, which says what was
// stored and where and holds no token; the dialogue goes to standard error.
TEST_F(AuthTest, LoginUnderJsonPrintsOneRecordOfWhatWasStored) {
  // The token route is set on the service directly; without a FakeAuthHost no authorizations are
  // recorded.
  service.on("POST", "/oauth/token", FakeReply::json(200, kTokens));
  sandbox.set_env("ORVEL_BROWSER", "fail");
  OrvelRun r = run({"--json", "auth", "login"}, "code-1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of standard output must parse as one JSON value, so any stray line on it would make
  // parse throw.
  const nlohmann::ordered_json record = nlohmann::ordered_json::parse(r.out);
  ASSERT_TRUE(record.is_object()) << r.out;
  // In this test store names this string, which shadows the fixture's store() method.
  const std::string store = "file credential store " + (home() / "credentials.json").string() + " (0600)";
  EXPECT_EQ(record.value("status", ""), "authenticated");
  EXPECT_EQ(record.value("stored_in", ""), store);
  EXPECT_EQ(record.value("auth_base_url", ""), service.base_url());
  // Both expiries are computed from the same moment, so their difference is exactly 86400 - 3600 =
  // 82800, whatever the clock says.
  EXPECT_EQ(record.value("refresh_expires_at", std::uint64_t{0}) - record.value("access_expires_at", std::uint64_t{0}),
            86400u - 3600u);
  // Neither token may appear in the record.
  for (const std::string secret : {"acc-secret", "ref-secret"}) EXPECT_EQ(r.out.find(secret), std::string::npos);
  const std::string err = without_keyring_notice(r.err);
  // The browser was set to "fail", so the dialogue on standard error begins with the failure line.
  EXPECT_EQ(err.rfind("Opening browser...\nBrowser did not open: browser launch failed\n\nIf it does not open, "
                      "visit:\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("\nBrowser code: "), std::string::npos) << err;
  // The success sentence goes to standard error under --json and closes the dialogue.
  EXPECT_TRUE(err.ends_with("\nauthenticated; credentials stored in " + store + "\n")) << err;
  EXPECT_NE(credentials().find("acc-secret"), std::string::npos);
}

TEST_F(AuthTest, LoginRefusesABlankOrEndlessCodeWithoutARequest) {
  // The cases are: no input at all, input of only spaces and a newline, and 65,537 NUL bytes, one
  // more than the 65,536-byte limit, which stops the read.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Error: browser code required\n"},
      {"   \n", "Error: browser code required\n"},
      // Stands in for an endless input (`< /dev/zero`): read no further.
      {std::string((64 << 10) + 1, '\0'),
       "Error: read browser code\n\nCaused by:\n    input is longer than 65536 bytes\n"},
  };
  for (const auto& [input, err] : cases) {
    OrvelRun r = run({"auth", "login"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  // The check runs after all three cases: none of them may reach the service.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(AuthTest, BrowserLaunchOutcomesAreToldAndTheFlowGoesOn) {
  // The exchange always succeeds here, so any difference in output comes from the browser step
  // alone.
  service.on("POST", "/oauth/token", FakeReply::json(200, R"({"access_token":"a","expires_in":1})"));
  const fs::path log = sandbox.root() / "launch.log";
  struct Case {
    std::optional<std::string> browser, launch_log;
    std::string told;
  };
  // In each case, browser sets ORVEL_BROWSER, with std::nullopt unsetting it. launch_log sets
  // ORVEL_BROWSER_LAUNCH_LOG the same way. told is the output expected before the "If it does not
  // open" line. "NoNe" shows that none is matched regardless of case. An empty value and
  // "/bin/true --new-window" both fail at launch, while /bin/false launches and then fails.
  for (const Case& c : std::vector<Case>{
           {"NoNe", std::nullopt, ""},
           {"none", log.string(), ""},
           {"fail", std::nullopt, "Opening browser...\nBrowser did not open: browser launch failed\n"},
           {"", std::nullopt, "Opening browser...\nBrowser did not open: launch browser\n"},
           {"/bin/true --new-window", std::nullopt, "Opening browser...\nBrowser did not open: launch browser\n"},
           {"/bin/false", std::nullopt, "Opening browser...\nBrowser did not open: browser launch failed\n"},
           {"/bin/true", std::nullopt, "Opening browser...\n"},
           {"fail", (sandbox.root() / "missing" / "log").string(),
            "Opening browser...\nBrowser did not open: open browser launch log\n"},
       }) {
    sandbox.set_env("ORVEL_BROWSER", c.browser);
    sandbox.set_env("ORVEL_BROWSER_LAUNCH_LOG", c.launch_log);
    OrvelRun r = run({"auth", "login"}, "code\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // find returns 0 when nothing precedes the line, giving "". For "/bin/true" it returns 19,
    // giving "Opening browser...\n".
    EXPECT_EQ(r.out.substr(0, r.out.find("\nIf it does not open")), c.told)
        << c.browser.value_or("");
  }
  // Under "none" the launch log is not created, even though one was configured.
  EXPECT_FALSE(fs::exists(log));

  // The launch log takes the URL instead of any browser, once per sign-in.
  sandbox.set_env("ORVEL_BROWSER", "/bin/false");
  sandbox.set_env("ORVEL_BROWSER_LAUNCH_LOG", log.string());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run({"auth", "login"}, "code\n").status, 0);
  const std::string lines = slurp(log);
  const std::string prefix = service.base_url() + "/oauth/authorize?client_id=orvel-cli&";
  // second is the offset where the second line starts, just past the first newline.
  const std::size_t second = lines.find('\n') + 1;
  EXPECT_EQ(lines.rfind(prefix, 0), 0u) << lines;
  EXPECT_EQ(lines.compare(second, prefix.size(), prefix), 0) << lines;
  // Two newlines show the log was appended to, one line per login, and not rewritten.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// ---- renew ----------------------------------------------------------------

TEST_F(AuthTest, RenewMintsASuccessorAndReplacesTheCredential) {
  // The stored host points elsewhere, but the mint request reaches the fake service and the
  // successor records the service's base URL. The reply's expires_at is -5, and the unknown "x"
  // member is ignored.
  store(R"({"default":{"access_token":"old-token","refresh_token":"r","auth_base_url":"https://elsewhere","access_expires_at":5}})");
  service.on("POST", "/api/me/machine-token",
             FakeReply::json(200, R"({"id":"tk1","token":"new-token","token_prefix":"nt","expires_at":-5,"x":0})"));
  // refresh runs the same renewal. It accepts --debug, which renew itself refuses as a usage error
  // (see UsageErrorsAndHelpOfTheGroup), and --debug adds nothing to standard error here.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "renew"}, {"auth", "refresh", "--debug"}}) {
    OrvelRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "renewed; user token stored in file credential store " +
                         (home() / "credentials.json").string() + " (0600)\n");
    EXPECT_EQ(without_keyring_notice(r.err), "");
  }
  RecordedRequest first = service.requests().at(0);
  EXPECT_EQ(first.method, "POST");
  // The first mint is authorized with the stored token, and the second with the successor the
  // first stored.
  EXPECT_EQ(first.header("authorization"), "Bearer old-token");
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.body, "{}");
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer new-token");
  const std::string stored = credentials();
  // A renewed credential keeps no refresh token.
  EXPECT_EQ(stored.find("refresh_token"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"token_id\": \"tk1\""), std::string::npos);
  EXPECT_NE(stored.find("\"token_prefix\": \"nt\""), std::string::npos);
  // The negative expires_at from the reply is stored as 0, which status reads as unknown.
  EXPECT_NE(stored.find("\"access_expires_at\": 0"), std::string::npos);
  EXPECT_NE(stored.find("\"auth_base_url\": \"" + service.base_url() + "\""), std::string::npos);
}

// `--json` prints a record of the renewal, never the token; a successor
// the auth host minted that cannot be stored says the renewal was taken,
// that the stored token may no longer work, and what to do.
TEST_F(AuthTest, RenewSaysWhatWasTakenInJsonAndWhenItsTokenCannotBeStored) {
  const std::string before =
      R"({"default":{"access_token":"old-token","auth_base_url":"x","access_expires_at":5}})";
  store(before);
  service.on("POST", "/api/me/machine-token",
             FakeReply::json(200, R"({"id":"tk1","token":"new-token","token_prefix":"nt","expires_at":-5})"));
  OrvelRun json = run({"--json", "auth", "renew"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The record holds only the status and where the token was stored, never the token.
  EXPECT_EQ(json.out, "{\n  \"status\": \"renewed\",\n  \"stored_in\": \"file credential store " +
                          (home() / "credentials.json").string() + " (0600)\"\n}\n");
  EXPECT_EQ(json.out.find("new-token"), std::string::npos);
  // The line goes to standard error, as every outcome's under `--json`.
  EXPECT_EQ(without_keyring_notice(json.err), "renewed; user token stored in file credential store " +
                                                  (home() / "credentials.json").string() + " (0600)\n");

  // Once JSON-decoded, these tokens carry a BEL and an ESC, so the store refuses them as control
  // characters.
  for (const char* token : {R"(new\u0007token)", R"(new\u001b[2Jtoken)"}) {
    SCOPED_TRACE(token);
    store(before);
    service.on("POST", "/api/me/machine-token",
               FakeReply::json(200, std::string(R"({"id":"tk2","token":")") + token +
                                        R"(","token_prefix":"nt","expires_at":1})"));
    // Both modes must report the same single-line error and print nothing on standard output.
    for (bool as_json : {false, true}) {
      OrvelRun r = as_json ? run({"--json", "auth", "renew"}) : run({"auth", "renew"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string err = without_keyring_notice(r.err);
      EXPECT_EQ(err.rfind("Error: the auth host at " + service.base_url() +
                              " took the user-token renewal, but its new token was not stored (",
                          0),
                0u)
          << err;
      EXPECT_NE(err.find("control character"), std::string::npos) << err;
      // The host took the renewal but nothing new was stored, so the message explains how the user
      // can recover.
      EXPECT_TRUE(err.ends_with("): the stored token may no longer work; if `orvel auth status` then fails, sign in "
                                "again with `orvel auth login`\n"))
          << err;
      // A single newline confirms that the control characters did not add lines of their own to
      // the message.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(credentials(), before);
    }
  }
}

TEST_F(AuthTest, RenewRefusalsLeaveTheCredentialAsItWas) {
  const std::string before =
      R"({"default":{"access_token":"old-token","auth_base_url":"x","access_expires_at":5}})";
  struct Case {
    FakeReply reply;
    std::string error;
  };
  // Taken, with a reply that holds no successor this build can read: the
  // renewal may have ended the stored token, and the way back is said.
  const std::string unreadable = "the auth host at " + service.base_url() +
                                 " accepted the user-token renewal (the auth host answered 20";
  const std::string what_to_do =
      "), but its reply, which holds the new token, could not be read: the stored token may no longer work; if "
      "`orvel auth status` then fails, sign in again with `orvel auth login`";
  FakeReply cut = FakeReply::json(200, R"({"id":"i","token":"t","token_prefix":"p","expires_at":1})");
  // The body is cut after 9 bytes, so the successor in it cannot be read.
  cut.cut_body_after = 9;
  // These cases cover, in order: a 401 with a message; a 400 naming token_chain_expired; a 500
  // whose body is only whitespace; a 403 with a text body that is trimmed; a 502 whose JSON error
  // is not an object and is quoted raw; four 2xx replies holding no readable successor; and a
  // successor whose token is blank, which fails as a parse error rather than as "accepted".
  for (const Case& c : std::vector<Case>{
           {FakeReply::json(401, R"({"error":{"message":"revoked"}})"),
            "the auth host refused the stored credential (HTTP 401): revoked; run `orvel auth login`"},
           {FakeReply::json(400, R"({"error":{"message":"token_chain_expired"}})"),
            "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to start a new chain"},
           {FakeReply::text(500, "  \n"), "token renewal failed with HTTP 500: the auth host sent no reason"},
           {FakeReply::text(403, " nope \n"),
            "the auth host refused the stored credential (HTTP 403): the auth host answered nope; run `orvel auth login`"},
           {FakeReply::json(502, R"({"error":"flat"})"),
            R"(token renewal failed with HTTP 502: the auth host answered {"error":"flat"})"},
           {FakeReply::json(200, R"({"id":"i","token":"t","expires_at":1})"), unreadable + "0" + what_to_do},
           {FakeReply::text(201, "<html>renewed</html>"), unreadable + "1" + what_to_do},
           {FakeReply::text(204, ""), unreadable + "4" + what_to_do},
           {cut, unreadable + "0" + what_to_do},
           {FakeReply::json(200, R"({"id":"i","token":"  ","token_prefix":"p","expires_at":1})"), "parse mint response"},
       }) {
    store(before);
    service.on("POST", "/api/me/machine-token", c.reply);
    OrvelRun r = run({"auth", "renew"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\n", 0), 0u) << r.err;
    // Every refusal and every unreadable reply must leave the credential byte-identical.
    EXPECT_EQ(credentials(), before);
  }
  fs::remove(home() / "credentials.json");
  // With no credential stored, renew stops before sending any request.
  EXPECT_EQ(run({"auth", "renew"}).err, "Error: not authenticated; run `orvel auth login`\n");
}

TEST_F(AuthTest, HandBuiltRequestsRefuseATokenThatWouldBreakTheHeader) {
  // The stored token holds a CR LF, which would end the Authorization header line and start
  // another.
  store(R"({"default":{"access_token":"tok\r\nX-Evil: 1","auth_base_url":"x","access_expires_at":0}})");
  service.on("POST", "/api/me/machine-token", FakeReply::json(200, "{}"));
  OrvelRun r = run({"auth", "renew"});
  EXPECT_EQ(r.status, 1);
  // No request may reach the service, so the refusal happens before anything is sent.
  EXPECT_EQ(service.request_count(), 0u) << r.err;
}

// ---- logout ---------------------------------------------------------------

constexpr const char* kUserAndPersona =
    R"({"default":{"access_token":"acc","refresh_token":"ref","auth_base_url":"https://old","access_expires_at":0},)"
    R"("persona:bot":{"access_token":"p","auth_base_url":"x","access_expires_at":0}})";

TEST_F(AuthTest, LogoutRevokesThenClearsTheUserAndKeepsPersonas) {
  // The file holds the user's credential and a persona's. Logout removes only the first.
  store(kUserAndPersona);
  service.on("POST", "/oauth/revoke", FakeReply::text(200, ""));
  OrvelRun r = run({"auth", "logout", "--debug", "--revoke"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "logged out\nkept the stored credential of persona bot: it acts only as that persona\n");
  EXPECT_EQ(without_keyring_notice(r.err), "debug: revocation HTTP 200\n");
  RecordedRequest revoke = service.last_request();
  // The refresh token is preferred and is sent with its hint and client_id, in a form body with no
  // Authorization header.
  EXPECT_EQ(revoke.body, "token=ref&token_type_hint=refresh_token&client_id=orvel-cli");
  EXPECT_EQ(revoke.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(revoke.header("authorization"), std::nullopt);
  EXPECT_EQ(credentials().find("\"default\""), std::string::npos);
  EXPECT_NE(credentials().find("persona:bot"), std::string::npos);
}

TEST_F(AuthTest, LogoutChoosesWhatToRevoke) {
  struct Case {
    std::string stored;
    std::optional<std::string> body;
  };
  // With an empty refresh token, the access token is revoked and its space is form-encoded as '+'.
  // With both empty, or with no file at all, nothing is sent and logout still succeeds.
  for (const Case& c : std::vector<Case>{
           {R"({"default":{"access_token":"a c","refresh_token":"","auth_base_url":"x","access_expires_at":0}})",
            "token=a+c&token_type_hint=access_token&client_id=orvel-cli"},
           {R"({"default":{"access_token":"","refresh_token":"","auth_base_url":"x","access_expires_at":0}})",
            std::nullopt},
           {"", std::nullopt},
       }) {
    if (c.stored.empty()) fs::remove(home() / "credentials.json"); else store(c.stored);
    service.on("POST", "/oauth/revoke", FakeReply::text(200, ""));
    // request_count is snapshotted first, so a case that sends nothing can be checked against it.
    const std::size_t before = service.request_count();
    OrvelRun r = run({"auth", "logout", "--revoke"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "logged out\n");
    if (c.body) EXPECT_EQ(service.last_request().body, *c.body);
    else EXPECT_EQ(service.request_count(), before);
  }
}

// Any success status is the token revoked, a 204 as much as a 200; the
// body says nothing the status does not.
TEST_F(AuthTest, LogoutClearsOnAnySuccessOfTheRevocation) {
  // 204, 202 with an array, and 201 with HTML all count as revoked, whatever the body holds.
  for (const FakeReply& reply :
       {FakeReply::text(204, ""), FakeReply::json(202, "[]"), FakeReply::text(201, "<html>revoked</html>")}) {
    SCOPED_TRACE(reply.status);
    store(R"({"default":{"access_token":"acc","auth_base_url":"x","access_expires_at":0}})");
    service.on("POST", "/oauth/revoke", reply);
    OrvelRun r = run({"auth", "logout", "--revoke"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "logged out\n");
    EXPECT_EQ(credentials().find("\"default\""), std::string::npos);
  }
}

TEST_F(AuthTest, LogoutKeepsEverythingWhenRevocationFails) {
  store(kUserAndPersona);
  // A 400 from revocation fails the logout, and the stored credential stays.
  service.on("POST", "/oauth/revoke", FakeReply::json(400, R"({"error":"invalid_request"})"));
  OrvelRun r = run({"auth", "logout", "--revoke"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: server revocation failed\n");
  EXPECT_NE(credentials().find("\"default\""), std::string::npos);

  // Without --revoke, --debug adds nothing and no request is made.
  const std::size_t requests = service.request_count();
  OrvelRun plain = run({"auth", "logout", "--debug"});
  EXPECT_EQ(without_keyring_notice(plain.err), "");
  // With no --revoke, logout makes no request at all.
  EXPECT_EQ(service.request_count(), requests);
}

// A 303 is the auth host's word that it took the write: nothing is sent
// again, a revocation ends as one, and an exchange whose credential is in
// the unread reply says it was accepted and how to recover, never "failed".
TEST_F(AuthTest, AnAuthHostWriteAnsweredSeeOtherIsTakenNeverAFailure) {
  const std::string host = "the auth host at " + service.base_url();
  // unread is the part of the message shared by all three writes.
  const std::string unread = "(the auth host answered 303), but its reply";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string path;
    int status;
    // How the line that says what the auth host took begins.
    std::string said;
  };
  // In each case, status is the expected exit code and said is the fixed start of standard error.
  // Only the revocation succeeds, with a warning; renewal and login fail because their results
  // were in the unread page.
  for (const Case& c : std::vector<Case>{
           {{"auth", "logout", "--revoke"}, "", "/oauth/revoke", 0,
            "warning: " + host + " accepted the revocation " + unread +
                " could not be read, so what it recorded is not shown: "},
           {{"auth", "renew"}, "", "/api/me/machine-token", 1,
            "Error: " + host + " accepted the user-token renewal " + unread +
                ", which holds the new token, was not read: the stored token may no longer work; if `orvel auth "
                "status` then fails, sign in again with `orvel auth login`\n"},
           {{"auth", "login"}, "code\n", "/oauth/token", 1,
            "Error: " + host + " accepted the sign-in " + unread +
                ", which holds the credential, was not read: nothing was stored and the previous credential stays; "
                "run `orvel auth login` again\n"},
       }) {
    // Its page: none, cut short, or longer than the client reads of one.
    for (const std::string page : {"", "cut", "large"}) {
      const bool cut = page == "cut";
      SCOPED_TRACE(c.path + ", page " + page);
      store(kUserAndPersona);
      // The Location carries a query with a code, which must not appear in any output.
      FakeReply see_other = FakeReply::redirect(303, "/done?code=secret");
      if (cut) {
        // The cut page stops after 3 bytes. For this case the message's mention of where the host
        // pointed is not checked.
        see_other.body = "see the page";
        see_other.cut_body_after = 3;
      } else if (page == "large") {
        // The large page is 3 << 20 bytes (3 MiB).
        see_other.body = std::string(3 << 20, 'x');
      }
      service.on("POST", c.path, see_other);
      const std::size_t before = service.request_count();
      OrvelRun r = run(c.args, c.input);
      EXPECT_EQ(r.status, c.status) << r.err;
      // Exactly one request is sent, so the binary neither follows the 303 nor retries the write.
      EXPECT_EQ(service.request_count(), before + 1) << "only the write itself was sent";
      const std::string err = without_keyring_notice(r.err);
      EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
      if (!cut) {
        // The reported target is the service base plus "/done", with the query dropped.
        EXPECT_NE(err.find("it pointed to its result at " + service.base_url() + "/done, which was not read\n"),
                  std::string::npos)
            << err;
      }
      if (c.status == 0) {
        // The logout warning is a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(r.out, "logged out\nkept the stored credential of persona bot: it acts only as that persona\n");
        EXPECT_EQ(credentials().find("\"default\""), std::string::npos);
      } else {
        EXPECT_EQ(credentials(), kUserAndPersona);
      }
      // None of the three outcomes may use the word "failed".
      EXPECT_EQ(err.find("failed"), std::string::npos) << err;
      EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    }
  }
}

// ---- machine tokens -------------------------------------------------------

TEST_F(AuthTest, TokensPrintsTheTableOrTheArray) {
  // The list mixes a full entry, an entry with a numeric id, an empty prefix, an empty label and a
  // revoked_at value, and a bare string entry. The count member is extra.
  service.on("GET", "/api/me/machine-tokens",
             FakeReply::json(200, R"({"count":3,"tokens":[
               {"id":"t1","token_prefix":"ab","label":"laptop","expires_at":"2030-01-01T00:00:00Z","revoked_at":null},
               {"id":7,"token_prefix":"","persona_slug":"bot","label":"","revoked_at":"2024-01-01"},
               "odd"]})"));
  sandbox.set_env("ORVEL_TOKEN", "env-tok");
  OrvelRun table = run({"auth", "tokens"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Each column is padded to its widest cell, the last one included, hence the trailing spaces. A
  // non-string id or an entry that is not an object shows "-". A missing persona shows "user". An
  // empty or missing label shows an em dash. A non-null revoked_at makes the state revoked.
  EXPECT_EQ(table.out,
            "ID  PREFIX  PERSONA  LABEL   EXPIRES               STATE  \n"
            "t1  ab      user     laptop  2030-01-01T00:00:00Z  active \n"
            "-           bot      \u2014       -                     revoked\n"
            "-   -       user     \u2014       -                     active \n");
  // The request is authorized with ORVEL_TOKEN, because no credential is stored in this test.
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer env-tok");

  OrvelRun json = run({"--json", "auth", "tokens"});
  // Under --json only the tokens array is printed, and the count member is dropped.
  EXPECT_EQ(json.out.rfind("[\n  {\n    \"id\": \"t1\"", 0), 0u) << json.out;
  EXPECT_EQ(json.out.find("count"), std::string::npos);

  service.on("GET", "/api/me/machine-tokens", FakeReply::json(200, R"({"tokens":{}})"));
  // A tokens member that is not an array is refused with this message.
  EXPECT_EQ(run({"auth", "tokens"}).err, "Error: unexpected token-list response: missing tokens array\n");
}

TEST_F(AuthTest, TokensNeedsACredentialBeforeAnything) {
  // With no stored credential and no ORVEL_TOKEN, tokens stops before any request.
  OrvelRun r = run({"auth", "tokens"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: not authenticated; run `orvel auth login`\n");
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(AuthTest, RevokeTokenSaysWhetherItAlreadyWas) {
  sandbox.set_env("ORVEL_TOKEN", "env-tok");
  // The space in the id is percent-encoded in the request path as "%20".
  service.on("DELETE", "/api/me/machine-tokens/t%201", FakeReply::json(200, R"({"status":"already_revoked"})"));
  OrvelRun already = run({"auth", "revoke-token", "t 1"});
  ASSERT_EQ(already.status, 0) << already.err;
  // A reply whose status is already_revoked changes the wording; any other success says "revoked".
  EXPECT_EQ(already.out, "already revoked t 1\n");

  // An empty 200 body also counts as a success.
  service.on("DELETE", "/api/me/machine-tokens/t2", FakeReply::text(200, ""));
  EXPECT_EQ(run({"auth", "revoke-token", "t2"}).out, "revoked t2\n");

  service.on("DELETE", "/api/me/machine-tokens/t3", FakeReply::json(404, R"({"message":"no such token"})"));
  // The message member of the 404 body is quoted in the error.
  EXPECT_EQ(run({"auth", "revoke-token", "t3"}).err, "Error: the auth host returned 404: no such token\n");
}

// ---- whoami ---------------------------------------------------------------

TEST_F(AuthTest, WhoamiNamesTheIdentity) {
  store(R"({"default":{"access_token":"acc","auth_base_url":"x","access_expires_at":0}})");
  service.on("GET", "/internal/whoami",
             FakeReply::json(200, R"({"username":"ann","actor_kind":"user","user_id":"u1"})"));
  OrvelRun user = run({"whoami"});
  ASSERT_EQ(user.status, 0) << user.err;
  // The stored credential, with ORVEL_TOKEN unset, gives the upper-case USER form and the note
  // about ORVEL_AGENT.
  EXPECT_EQ(user.out, "Acting as USER ann (no ORVEL_AGENT set).\nTindrel user id: u1\n");
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer acc");

  // An empty ORVEL_TOKEN is unset, as everywhere: the stored credential
  // speaks, and nothing in the environment chose it.
  sandbox.set_env("ORVEL_TOKEN", "");
  EXPECT_EQ(run({"whoami"}).out, "Acting as USER ann (no ORVEL_AGENT set).\nTindrel user id: u1\n");
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer acc");
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // A non-empty ORVEL_TOKEN switches to the plain lower-case wording.
  EXPECT_EQ(run({"whoami"}).out, "Acting as user ann.\nTindrel user id: u1\n");

  service.on("GET", "/internal/whoami",
             FakeReply::json(200, R"({"b":1,"username":"ann","actor_kind":"persona","display_name":"Bot","persona_slug":"bot","user_id":"u2","sign_in_user_id":"u1"})"));
  EXPECT_EQ(run({"whoami"}).out,
            "Acting as persona \"Bot\" (bot) \u2014 owned by ann.\nTindrel user id: u2\nOwner sign-in user id: u1\n");
  // --json passes the reply through whole, unknown member included, in the order the server sent
  // it.
  EXPECT_EQ(run({"--json", "whoami"}).out,
            "{\n  \"b\": 1,\n  \"username\": \"ann\",\n  \"actor_kind\": \"persona\",\n  \"display_name\": \"Bot\",\n"
            "  \"persona_slug\": \"bot\",\n  \"user_id\": \"u2\",\n  \"sign_in_user_id\": \"u1\"\n}\n");

  service.on("GET", "/internal/whoami", FakeReply::json(401, R"({"message":"expired"})"));
  OrvelRun expired = run({"whoami"});
  EXPECT_EQ(expired.status, 1);
  // The 401 becomes a fixed message on standard error, and nothing is printed on standard output.
  EXPECT_EQ(expired.out, "");
  EXPECT_EQ(expired.err,
            "Error: Your Orvel credential is missing or expired; run `orvel auth login` or set "
            "ORVEL_TOKEN to a persona or API token.\n");

  service.on("GET", "/internal/whoami", FakeReply::json(500, R"({"error":"down"})"));
  // For other failures, the error member of the body follows the status in the message.
  EXPECT_EQ(run({"whoami"}).err, "Error: Tindrel API returned 500: down\n");
}

// ---- definitions ----------------------------------------------------------

// ---- setup-git --------------------------------------------------------------

TEST_F(AuthTest, SetupGitPointsTheGlobalConfigAtTheHelperAndBack) {
  // git is linked into the sandbox so the binary can run it.
  ASSERT_TRUE(sandbox.link_tool("git"));
  const fs::path gitconfig = sandbox.root() / "gitconfig";
  // GIT_CONFIG_GLOBAL points git's global configuration at a file inside the sandbox.
  sandbox.set_env("GIT_CONFIG_GLOBAL", gitconfig.string());
  auto helper_values = [&] {
    ProcessRequest proc;
    // --get-all lists every value of the key, one per line, so the order of several helpers can be
    // seen.
    proc.argv = {"git", "config", "--global", "--get-all",
                 "credential.https://tindrel.orvel.dev.helper"};
    proc.env = sandbox.env();
    proc.stdout_mode = OutputMode::Capture;
    proc.stderr_mode = OutputMode::Capture;
    auto r = run_process(proc);
    // If the run fails, the lambda returns a string that cannot match any expected value, which
    // makes that check fail visibly.
    return r.ok() ? r->out : std::string("<git failed>");
  };
  const std::string url = "https://tindrel.orvel.dev";

  OrvelRun first = run({"auth", "setup-git"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Git now gets credentials for " + url + " from `orvel git-credential`.\n");
  // The empty first value clears any helper configured earlier for the host, so git consults only
  // the one added after it. The '!' marks it as a shell command.
  EXPECT_EQ(helper_values(), "\n!orvel git-credential\n");

  // The sentence has no JSON form.
  OrvelRun again = run({"--json", "auth", "setup-git"});
  // Running again finds the entries in place and changes nothing, and --json prints the same
  // sentence as plain output.
  EXPECT_EQ(again.out, "Git already gets credentials for " + url +
                           " from `orvel git-credential`; nothing to change.\n");

  EXPECT_EQ(run({"auth", "setup-git", "--unset"}).out,
            "Git no longer gets credentials for " + url + " from `orvel git-credential`.\n");
  // --unset removes both values, leaving the key with none.
  EXPECT_EQ(helper_values(), "");
  // A second --unset finds nothing to remove and says so.
  EXPECT_EQ(run({"auth", "setup-git", "--unset"}).out,
            "Git was not getting credentials for " + url +
                " from `orvel git-credential`; nothing to remove.\n");
}

TEST_F(AuthTest, SetupGitFailsWithGitsCommandLine) {
  ASSERT_TRUE(sandbox.link_tool("git"));
  // A global configuration file that git cannot parse makes the listing fail.
  const fs::path gitconfig = sandbox.root() / "gitconfig";
  // The section header is not closed, so git cannot parse the file.
  put_file(gitconfig, "[broken\n");
  sandbox.set_env("GIT_CONFIG_GLOBAL", gitconfig.string());
  OrvelRun r = run({"auth", "setup-git"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The error quotes git's command line and its exit status, and the rest of the message is not
  // checked.
  EXPECT_EQ(r.err.rfind("Error: `git config --no-includes --null --list --show-scope` failed: exit "
                        "status ", 0),
            0u)
      << r.err;
}

TEST_F(AuthTest, UsageErrorsAndHelpOfTheGroup) {
  // Through the program once; the parser's other answers are read in this process.
  OrvelRun group = run({"auth"});
  // The bare group with no subcommand is a usage error, exit code 2.
  EXPECT_EQ(group.status, 2);
  // parse_orvel runs the argument parser in this process and returns the same status and streams a
  // run would.
  OrvelRun help = parse_orvel({"auth", "--help"});
  EXPECT_EQ(help.status, 0);
  // Help lists git-cert and must not list git-ssh.
  EXPECT_NE(help.out.find("git-cert"), std::string::npos);
  EXPECT_EQ(help.out.find("git-ssh"), std::string::npos);
  OrvelRun missing_id = parse_orvel({"auth", "revoke-token"});
  EXPECT_EQ(missing_id.status, 2);
  // The usage error names the missing <TOKEN_ID> argument.
  EXPECT_NE(missing_id.err.find("<TOKEN_ID>"), std::string::npos) << missing_id.err;
  // renew refuses --debug, while its refresh form accepts it in
  // RenewMintsASuccessorAndReplacesTheCredential.
  EXPECT_EQ(parse_orvel({"auth", "renew", "--debug"}).status, 2);
  // git-credential is a usage error both with no argument and with "fill".
  EXPECT_EQ(parse_orvel({"git-credential"}).status, 2);
  EXPECT_EQ(parse_orvel({"git-credential", "fill"}).status, 2);
}

}  // namespace
}  // namespace orvel::testing
