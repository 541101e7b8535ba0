// Which harness runs `persona ensure`, and what the operator is told after
// its configuration is written or found. The process ancestry comes from a
// stand-in `ps` on the test's PATH that answers from a table.

#include "src/persona/ensure/harness/detect.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"
#include "test/support/map_env.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using cli::HarnessKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers `ps -o ppid=,comm= -p PID` from ps.table, one process a line:
// "PID PPID COMM" (a PID alone prints nothing); an unlisted PID exits 1.
// Every examined PID is logged to ps.log. Only shell built-ins: PATH holds
// nothing else.
constexpr const char* kPsStub = R"(#!/bin/sh
dir=${0%/*}
[ "$1 $2 $3" = "-o ppid=,comm= -p" ] || exit 2
echo "$4" >> "$dir/ps.log"
while IFS= read -r line; do
  case "$line" in
    "$4") exit 0 ;;
    "$4 "*) printf '%s\n' "${line#"$4 "}"; exit 0 ;;
  esac
done < "$dir/ps.table"
exit 1
)";

// Each test gets a fresh sandbox. `processes` has to run before any call that walks the ancestry,
// because PATH names only the sandbox's bin directory; without it no `ps` is found and nothing is
// examined.
class HarnessDetect : public ::testing::Test {
 protected:
  testing::EnvSandbox sandbox;
  // PATH holds only the sandbox's bin directory, so the only `ps` found is the script that
  // `processes` installs. HOME, CODEX_HOME and XDG_CONFIG_HOME point under the sandbox root, so
  // any harness configuration lands at the paths the expected notes spell out.
  testing::MapEnv env{{"PATH", sandbox.bin().string()},
                      {"HOME", (sandbox.root() / "home").string()},
                      {"CODEX_HOME", (sandbox.root() / "codex").string()},
                      {"XDG_CONFIG_HOME", (sandbox.root() / "xdg").string()}};

  /// Installs the stand-in `ps` with these processes.
  void processes(const std::vector<std::string>& rows) {
    const fs::path ps = sandbox.bin() / "ps";
    testing::EnvSandbox::write(ps, kPsStub);
    // owner_all gives the owner execute permission; without it the script could not run as `ps`.
    fs::permissions(ps, fs::perms::owner_all);
    std::string table;
    // Every row ends with a newline so the script's `read` loop also sees the last row, which
    // `read` would drop if it had no line end.
    for (const std::string& row : rows) table += row + "\n";
    testing::EnvSandbox::write(sandbox.bin() / "ps.table", table);
    // The log is cleared so `examined` counts only the lookups made after this call.
    fs::remove(sandbox.bin() / "ps.log");
  }

  /// The PIDs `ps` was asked about, in order.
  std::vector<std::string> examined() const {
    std::vector<std::string> pids;
    // When `ps` never ran there is no log; the stream fails to open and the result is empty, which
    // is the zero the "no ps on PATH" case expects.
    std::ifstream log(sandbox.bin() / "ps.log");
    for (std::string pid; std::getline(log, pid);) pids.push_back(pid);
    return pids;
  }
};

// Every walk starts at PID 100. `examined` is how many PIDs `ps` was asked about, which shows
// where the walk stopped.
TEST_F(HarnessDetect, WalksTheAncestryUntilAHarnessOrAnEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // empty: no `ps` at all
    std::optional<HarnessKind> kind;
    std::size_t examined;
  };
  std::vector<std::string> unrelated;
  // PIDs 100 to 129 each name the next as parent and are all `sh`. The walk never meets a harness
  // and stops at its limit of 24 lookups, before the table runs out at 129.
  for (int pid = 100; pid < 130; ++pid) unrelated.push_back(std::to_string(pid) + " " + std::to_string(pid + 1) + " sh");
  // The walk matches the last path component without regard to case: "/usr/local/bin/Claude" is
  // claude and "/opt/x y/opencode" is opencode. It accepts a "+" before the parent ID, but a name
  // that merely begins with a harness name is not one. It asks `ps` once and stops at a
  // self-parent, at PID 1, at an unparsable or over-32-bit parent ID, at an unlisted PID, or at an
  // empty answer.
  const Case cases[] = {
      {"path and case of the name", {"100 200 -bash", "200 300 /usr/local/bin/Claude"}, HarnessKind::kClaude, 2},
      {"parent id with a plus", {"100  +200   tmux: server", "200 1 codex"}, HarnessKind::kCodex, 2},
      {"name with blanks", {"100 200 my shell", "200 1 /opt/x y/opencode"}, HarnessKind::kOpencode, 2},
      {"a harness-like name is not one", {"100 200 claude-code", "200 1 codex-cli"}, std::nullopt, 2},
      {"30 unrelated processes", unrelated, std::nullopt, 24},
      {"a process that is its own parent", {"100 100 sh"}, std::nullopt, 1},
      {"the walk reaches pid 1", {"100 1 sh"}, std::nullopt, 1},
      {"an unreadable parent id", {"100 x200 claude"}, std::nullopt, 1},
      {"a parent id beyond 32 bits", {"100 4294967296 claude"}, std::nullopt, 1},
      {"ps exits with 1", {"200 1 claude"}, std::nullopt, 1},
      {"ps prints nothing", {"100"}, std::nullopt, 1},
      {"no ps on PATH", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole bin directory is recreated, so no script, table or log from the previous case
    // remains. For the case with no rows it stays empty and no `ps` exists.
    fs::remove_all(sandbox.bin());
    fs::create_directories(sandbox.bin());
    if (!c.rows.empty()) processes(c.rows);
    EXPECT_EQ(harness_from_ancestry(env, 100), c.kind);
    EXPECT_EQ(examined().size(), c.examined);
  }
}

// PID 100 is itself named codex, so a codex result shows that detection fell back to the ancestry.
// `walked` records whether `ps` was asked at all.
TEST_F(HarnessDetect, MarkersComeBeforeTheAncestry) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::optional<HarnessKind> kind;
    bool walked;
  };
  // CLAUDECODE=1 names claude, while " 0\n", " " and a non-UTF-8 byte fall through to the
  // ancestry. CLAUDE_CODE_ENTRYPOINT names claude even when empty. The ancestry switch stops the
  // walk even when empty, but a marker is still read before it.
  const Case cases[] = {
      {"no marker", {}, HarnessKind::kCodex, true},
      {"CLAUDECODE=1", {{"CLAUDECODE", "1"}}, HarnessKind::kClaude, false},
      {"CLAUDECODE=0 with blanks", {{"CLAUDECODE", " 0\n"}}, HarnessKind::kCodex, true},
      {"CLAUDECODE empty", {{"CLAUDECODE", " "}}, HarnessKind::kCodex, true},
      {"CLAUDECODE not UTF-8", {{"CLAUDECODE", "\xff"}}, HarnessKind::kCodex, true},
      {"CLAUDE_CODE_ENTRYPOINT empty", {{"CLAUDECODE", "0"}, {"CLAUDE_CODE_ENTRYPOINT", ""}},
       HarnessKind::kClaude, false},
      {"ancestry disabled", {{"ORVEL_TEST_DISABLE_HARNESS_ANCESTRY", ""}}, std::nullopt, false},
      {"a marker wins over the disabled ancestry",
       {{"ORVEL_TEST_DISABLE_HARNESS_ANCESTRY", "1"}, {"CLAUDE_CODE_ENTRYPOINT", "cli"}},
       HarnessKind::kClaude, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reinstalling clears the log, so each case's `walked` reflects only its own call.
    processes({"100 1 codex"});
    // A copy, so variables set for one case do not carry into the next.
    testing::MapEnv vars = env;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    EXPECT_EQ(detect_harness(vars, 100), c.kind);
    EXPECT_EQ(!examined().empty(), c.walked);
  }
}

// Each case runs `configure_harness_identity` inside the sandbox and compares all six fields of
// the outcome. The expected paths are built from the fixture's HOME, CODEX_HOME and
// XDG_CONFIG_HOME.
TEST_F(HarnessDetect, TellsTheOperatorWhatHappened) {
  const std::string root = sandbox.root().string();
  const std::string settings = root + "/home/.claude/settings.json";
  const std::string config = root + "/codex/config.toml";
  const std::string plugin = root + "/xdg/opencode/plugins/orvel-agent.js";
  struct Case {
    const char* name;
    std::optional<HarnessKind> harness;  // --harness
    const char* slug;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::pair<std::string, std::string>> files;  // path under the root, content
    HarnessIdentityOutcome expected;
  };
  // A write sets both `configured` and `restart_required`, and only claude and codex get a resume
  // command. ORVEL_AGENT is trimmed before comparison (" rev\t" matches "rev"), which picks
  // "active this session" over "already set". A value other than the slug is left in place and
  // reported. The slug "claude-code" only earns a mention of the claude recipe; the harness stays
  // unrecognized.
  const Case cases[] = {
      {"written for claude", HarnessKind::kClaude, "rev", {}, {},
       {{"Harness identity written: ORVEL_AGENT=rev in " + settings + " (claude).",
         "RESTART REQUIRED: ORVEL_AGENT reaches only sessions started after this write. Provisioning "
         "is complete; restart the claude session so later commands act as the persona.",
         "Continue with: claude --continue"},
        settings, "claude --continue", true, true, HarnessKind::kClaude}},
      {"written for codex, detected", std::nullopt, "rev", {{"CLAUDECODE", "0"}}, {},
       {{"Harness identity written: ORVEL_AGENT=rev in " + config + " (codex).",
         "RESTART REQUIRED: ORVEL_AGENT reaches only sessions started after this write. Provisioning "
         "is complete; restart the codex session so later commands act as the persona.",
         "Continue with: codex resume --last"},
        config, "codex resume --last", true, true, HarnessKind::kCodex}},
      {"written for opencode", HarnessKind::kOpencode, "rev", {}, {},
       {{"Harness identity written: ORVEL_AGENT=rev in " + plugin + " (opencode).",
         "RESTART REQUIRED: ORVEL_AGENT reaches only sessions started after this write. Provisioning "
         "is complete; restart the opencode session so later commands act as the persona.",
         "This harness has no resume verb — start a new opencode session."},
        plugin, std::nullopt, true, true, HarnessKind::kOpencode}},
      {"already set, this session acts as the persona", HarnessKind::kOpencode, "rev",
       {{"ORVEL_AGENT", " rev\t"}}, {{"xdg/opencode/plugins/orvel-agent.js", "// orvel-agent: rev\n"}},
       {{"Identity active this session (ORVEL_AGENT=rev); " + plugin + " already correct."}, plugin,
        std::nullopt, false, false, HarnessKind::kOpencode}},
      {"already set, another session", HarnessKind::kOpencode, "rev", {{"ORVEL_AGENT", "reviewer"}},
       {{"xdg/opencode/plugins/orvel-agent.js", "// orvel-agent: rev\n"}},
       {{"Harness identity already set: ORVEL_AGENT=rev in " + plugin + " (opencode)."}, plugin,
        std::nullopt, false, false, HarnessKind::kOpencode}},
      {"somebody else's value", HarnessKind::kClaude, "rev", {},
       {{"home/.claude/settings.json", R"({"env": {"ORVEL_AGENT": "lead"}})"}},
       {{"OPERATOR ACTION: " + settings + " sets ORVEL_AGENT=lead, not rev — this is operator config, "
         "left untouched. Persona 'rev' is provisioned and its credential is usable; identity routing "
         "stays on 'lead' until you reconcile the value."},
        settings, std::nullopt, false, false, HarnessKind::kClaude}},
      {"a configuration that cannot be written", HarnessKind::kCodex, "rev", {},
       {{"codex/config.toml", "shell_environment_policy = 1\n"}},
       {{"harness identity config not written (codex): codex `shell_environment_policy` is not a "
         "table; the credential is usable, but set ORVEL_AGENT yourself so later commands route as "
         "the persona."},
        config, std::nullopt, false, false, HarnessKind::kCodex}},
      {"no harness, a slug named for one", std::nullopt, "claude-code",
       {{"ORVEL_TEST_DISABLE_HARNESS_ANCESTRY", ""}}, {},
       {{"Harness not recognized: no automated identity recipe (slug 'claude-code' maps to the claude "
         "recipe). Persona 'claude-code' is fully provisioned; set ORVEL_AGENT=claude-code in your "
         "harness config using the documented recipes (personas-and-teams docs, §3.8).",
         "RESTART REQUIRED after you set ORVEL_AGENT=claude-code: the env var reaches only sessions "
         "started after the config write — start a new session so later commands act as the persona."},
        std::nullopt, std::nullopt, false, false, std::nullopt}},
      {"no harness, this session acts as the persona", std::nullopt, "reviewer",
       {{"ORVEL_TEST_DISABLE_HARNESS_ANCESTRY", ""}, {"ORVEL_AGENT", "reviewer"}}, {},
       {{"Harness not recognized: no automated identity recipe. Persona 'reviewer' is fully "
         "provisioned; set ORVEL_AGENT=reviewer in your harness config using the documented recipes "
         "(personas-and-teams docs, §3.8)."},
        std::nullopt, std::nullopt, false, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three configuration roots are removed so a file written by one case is not found by the
    // next; then the case's own files are written in.
    for (const char* dir : {"home", "codex", "xdg"}) fs::remove_all(sandbox.root() / dir);
    for (const auto& [path, content] : c.files) testing::EnvSandbox::write(sandbox.root() / path, content);
    // Process 100 is named codex, which detection reaches only with no --harness and no marker, as
    // in the second case. The "no harness" cases switch the walk off, so nothing is found.
    processes({"100 1 codex"});
    testing::MapEnv vars = env;
    for (const auto& [name, value] : c.vars) vars.set(name, value);

    // Parent PID 100 is the one process the table lists.
    const HarnessIdentityOutcome outcome = configure_harness_identity(false, c.harness, c.slug, vars, 100);
    EXPECT_EQ(outcome.notes, c.expected.notes);
    EXPECT_EQ(outcome.config_path, c.expected.config_path);
    EXPECT_EQ(outcome.resume_command, c.expected.resume_command);
    EXPECT_EQ(outcome.configured, c.expected.configured);
    EXPECT_EQ(outcome.restart_required, c.expected.restart_required);
    EXPECT_EQ(outcome.kind, c.expected.kind);
  }
}

// CLAUDECODE=1 and a process named claude both point to claude. Getting codex with no `ps` lookup
// shows that --harness replaces detection entirely, and the codex file is created where none
// existed.
TEST_F(HarnessDetect, AnExplicitHarnessSkipsDetection) {
  processes({"100 1 claude"});
  testing::MapEnv vars = env;
  vars.set("CLAUDECODE", "1");
  const HarnessIdentityOutcome outcome = configure_harness_identity(false, HarnessKind::kCodex, "rev", vars, 100);
  EXPECT_EQ(outcome.kind, HarnessKind::kCodex);
  EXPECT_TRUE(outcome.configured);
  EXPECT_THAT(examined(), IsEmpty());
  EXPECT_TRUE(fs::exists(sandbox.root() / "codex/config.toml"));
}

// Even with --harness claude, --no-harness-config yields only its one note: no kind, no path, no
// `ps` lookup and no `.claude` directory under HOME.
TEST_F(HarnessDetect, NoHarnessConfigDetectsAndWritesNothing) {
  processes({"100 1 claude"});
  const HarnessIdentityOutcome outcome = configure_harness_identity(true, HarnessKind::kClaude, "rev", env, 100);
  EXPECT_THAT(outcome.notes, ElementsAre("--no-harness-config: harness identity config not written"));
  EXPECT_EQ(outcome.kind, std::nullopt);
  EXPECT_EQ(outcome.config_path, std::nullopt);
  EXPECT_FALSE(outcome.configured || outcome.restart_required);
  EXPECT_THAT(examined(), IsEmpty());
  EXPECT_FALSE(fs::exists(sandbox.root() / "home/.claude"));
}

}  // namespace
}  // namespace orvel
