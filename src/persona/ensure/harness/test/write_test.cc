// ORVEL_AGENT written into the configuration of each harness. These files
// belong to the harness and its user, so every outcome is checked against
// golden bytes: what was written, or that the file is byte for byte as it was.

#include "src/persona/ensure/harness/write.h"

#include "src/persona/ensure/harness/detect.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"
#include "test/support/map_env.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using cli::HarnessKind;
using Kind = HarnessWriteOutcome::Kind;

// Returns nullopt when the file cannot be opened, so a missing file compares unequal to an empty
// one. The bytes are read whole and in binary mode.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. For example, "{path}" in "parse {path}: x" with "/r/f" gives "parse /r/f: x".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The variables place every harness file under the sandbox root; no PATH is set.
class HarnessWrite : public ::testing::Test {
 protected:
  testing::EnvSandbox sandbox;
  testing::MapEnv env{{"HOME", (sandbox.root() / "home").string()},
                      {"CODEX_HOME", (sandbox.root() / "codex").string()},
                      {"XDG_CONFIG_HOME", (sandbox.root() / "xdg").string()}};

  // The paths the code is expected to use with the fixture's variables: HOME for claude,
  // CODEX_HOME for codex, and XDG_CONFIG_HOME for opencode.
  fs::path file(HarnessKind kind) const {
    switch (kind) {
      case HarnessKind::kClaude: return sandbox.root() / "home/.claude/settings.json";
      case HarnessKind::kCodex: return sandbox.root() / "codex/config.toml";
      case HarnessKind::kOpencode: return sandbox.root() / "xdg/opencode/plugins/orvel-agent.js";
    }
    // Reached only for a value outside the enumeration; the empty path then names no file.
    return {};
  }
};

// Each case seeds the harness file from golden/<harness>/<name>.before and calls the writer. The
// result is compared with .after when written, or with the untouched .before otherwise.
TEST_F(HarnessWrite, GoldenFilesPerHarnessAndOutcome) {
  struct Case {
    HarnessKind harness;
    const char* name;  // golden/<harness>/<name>.before and .after
    const char* slug;
    Kind kind;
    const char* existing_or_error;  // {path} stands for the file's path
  };
  // For kOperatorValue the last field is the value found in the file; for kFailed it is the
  // expected error. An opencode plugin with a blank or absent marker reports "<operator plugin
  // file>". Slugs holding a newline or U+2028 fail whether or not a file exists, and "a\"b\\c"
  // checks quoting in TOML and JavaScript.
  const Case cases[] = {
      {HarnessKind::kClaude, "missing", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "blank", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "members", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "no-env", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "number", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "kept", "rev", Kind::kWritten, ""},
      {HarnessKind::kClaude, "already", "rev", Kind::kAlreadySet, ""},
      {HarnessKind::kClaude, "other", "rev", Kind::kOperatorValue, "other"},
      {HarnessKind::kClaude, "array", "rev", Kind::kFailed, "{path} is not a JSON object"},
      {HarnessKind::kClaude, "env-string", "rev", Kind::kFailed, "settings.json `env` is not an object"},
      {HarnessKind::kClaude, "env-null", "rev", Kind::kFailed, "settings.json `env` is not an object"},
      {HarnessKind::kClaude, "broken", "rev", Kind::kFailed,
       "parse {path}: key must be a string at line 1 column 10"},
      {HarnessKind::kClaude, "deep", "rev", Kind::kFailed,
       "parse {path}: recursion limit exceeded at line 1 column 144"},

      {HarnessKind::kCodex, "missing", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "section", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "no-section", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "dotted", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "set-empty", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "set-other", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "number", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "escaped", "a\"b\\c", Kind::kWritten, ""},
      {HarnessKind::kCodex, "already", "rev", Kind::kAlreadySet, ""},
      {HarnessKind::kCodex, "other", "rev", Kind::kOperatorValue, "other"},
      {HarnessKind::kCodex, "set-dotted", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "set-dotted-top", "rev", Kind::kWritten, ""},
      {HarnessKind::kCodex, "set-dotted-already", "rev", Kind::kAlreadySet, ""},
      {HarnessKind::kCodex, "set-dotted-other", "rev", Kind::kOperatorValue, "other"},
      {HarnessKind::kCodex, "set-section-already", "rev", Kind::kAlreadySet, ""},
      {HarnessKind::kCodex, "inline", "rev", Kind::kFailed,
       "codex `shell_environment_policy` is not a table"},
      {HarnessKind::kCodex, "set-section", "rev", Kind::kFailed,
       "codex `shell_environment_policy.set` is not an inline table"},
      {HarnessKind::kCodex, "broken", "rev", Kind::kFailed,
       "parse {path}: Error while parsing table header: expected ']', saw '\\n' at line 1 column 26"},
      {HarnessKind::kCodex, "unsupported", "rev", Kind::kFailed, "edit {path}: unsupported layout"},

      {HarnessKind::kOpencode, "missing", "rev", Kind::kWritten, ""},
      {HarnessKind::kOpencode, "quoted", "a\"b\\c", Kind::kWritten, ""},
      {HarnessKind::kOpencode, "regenerate", "rev", Kind::kWritten, ""},
      {HarnessKind::kOpencode, "already", "rev", Kind::kAlreadySet, ""},
      {HarnessKind::kOpencode, "blank-marker", "rev", Kind::kOperatorValue, "<operator plugin file>"},
      {HarnessKind::kOpencode, "no-marker", "rev", Kind::kOperatorValue, "<operator plugin file>"},
      {HarnessKind::kOpencode, "missing", "a\nb", Kind::kFailed,
       "slug holds a control character or a line separator"},
      {HarnessKind::kOpencode, "no-marker", "a\u2028b", Kind::kFailed,
       "slug holds a control character or a line separator"},
  };
  for (const Case& c : cases) {
    const std::string harness = cli::value_name(c.harness);
    SCOPED_TRACE(harness + " " + c.name);
    const fs::path golden = fs::path(HARNESS_GOLDEN_DIR) / harness / c.name;
    const fs::path target = file(c.harness);
    // All three roots are cleared so only this case's file exists.
    fs::remove_all(sandbox.root() / "home");
    fs::remove_all(sandbox.root() / "codex");
    fs::remove_all(sandbox.root() / "xdg");
    // With no .before golden, the harness file is left absent and the case covers creating it.
    const std::optional<std::string> before = read_bytes(golden.string() + ".before");
    if (before) testing::EnvSandbox::write(target, *before);

    const HarnessWriteOutcome outcome = write_harness_identity(c.harness, c.slug, env);

    // The path is expected in every outcome, failures included; `existing` and `error` stay empty
    // unless the kind calls for them.
    HarnessWriteOutcome expected{c.kind, target.string(), {}, {}};
    if (c.kind == Kind::kOperatorValue) expected.existing = c.existing_or_error;
    // {path} becomes the target's full path, so "{path} is not a JSON object" names the settings
    // file itself.
    if (c.kind == Kind::kFailed) expected.error = replace_all(c.existing_or_error, "{path}", target.string());
    EXPECT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(outcome.path, expected.path);
    EXPECT_EQ(outcome.existing, expected.existing);
    EXPECT_EQ(outcome.error, expected.error);
    if (c.kind == Kind::kWritten) {
      EXPECT_EQ(read_bytes(target), read_bytes(golden.string() + ".after"));
    } else {
      // When `before` is nullopt this also checks that no file was created.
      EXPECT_EQ(read_bytes(target), before);
    }
  }
}

// Each case starts from an empty MapEnv, so only the listed variables exist, and an empty value
// counts as unset.
TEST_F(HarnessWrite, LocatesEachFileFromItsVariables) {
  struct Case {
    const char* name;
    HarnessKind harness;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string path;  // under the sandbox root; empty: not located
  };
  const std::string root = sandbox.root().string();
  const Case cases[] = {
      {"claude under HOME", HarnessKind::kClaude, {{"HOME", root + "/h"}}, "h/.claude/settings.json"},
      {"codex under CODEX_HOME without HOME", HarnessKind::kCodex, {{"CODEX_HOME", root + "/c"}},
       "c/config.toml"},
      {"empty CODEX_HOME counts as unset", HarnessKind::kCodex,
       {{"HOME", root + "/h"}, {"CODEX_HOME", ""}}, "h/.codex/config.toml"},
      {"opencode under XDG_CONFIG_HOME without HOME", HarnessKind::kOpencode,
       {{"XDG_CONFIG_HOME", root + "/x"}}, "x/opencode/plugins/orvel-agent.js"},
      {"opencode under HOME", HarnessKind::kOpencode, {{"HOME", root + "/h"}, {"XDG_CONFIG_HOME", ""}},
       "h/.config/opencode/plugins/orvel-agent.js"},
      {"claude without HOME", HarnessKind::kClaude, {{"HOME", ""}, {"CODEX_HOME", root + "/c"}}, ""},
      {"codex without either", HarnessKind::kCodex, {}, ""},
      {"opencode without either", HarnessKind::kOpencode, {{"XDG_CONFIG_HOME", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MapEnv vars;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    const HarnessWriteOutcome outcome = write_harness_identity(c.harness, "rev", vars);
    if (c.path.empty()) {
      // A file that cannot be located reports the harness name in angle brackets as its path, with
      // the same error for all three harnesses; the whole outcome is compared.
      const HarnessWriteOutcome expected{Kind::kFailed, "<" + cli::value_name(c.harness) + ">", {},
                                         "HOME is required to locate harness config"};
      EXPECT_EQ(outcome, expected);
    } else {
      EXPECT_EQ(outcome.kind, Kind::kWritten) << outcome.error;
      EXPECT_EQ(outcome.path, root + "/" + c.path);
      EXPECT_TRUE(fs::exists(root + "/" + c.path));
    }
  }
}

TEST_F(HarnessWrite, ReplacesTheFileWholeThroughARename) {
  const fs::path settings = file(HarnessKind::kClaude);
  testing::EnvSandbox::write(settings, "{}");
  // The mode is set to 0640 first so the check after the write shows that the replacement keeps
  // the file's permission bits.
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
  ASSERT_EQ(write_harness_identity(HarnessKind::kClaude, "rev", env).kind, Kind::kWritten);
  struct stat st;
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // 07777 masks off the file-type bits of st_mode, leaving only permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A settings file linked from elsewhere (dotfiles kept in a repository)
  // stays a link; the file it names gets the identity.
  const fs::path real = sandbox.root() / "dotfiles/config.toml";
  testing::EnvSandbox::write(real, "a = 1\n");
  fs::create_directories(file(HarnessKind::kCodex).parent_path());
  fs::create_symlink(real, file(HarnessKind::kCodex));
  ASSERT_EQ(write_harness_identity(HarnessKind::kCodex, "rev", env).kind, Kind::kWritten);
  EXPECT_TRUE(fs::is_symlink(file(HarnessKind::kCodex)));
  // The new section follows the existing text after a blank line and goes into the link's target,
  // while the link itself stays.
  EXPECT_EQ(read_bytes(real), "a = 1\n\n[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n");
}

TEST_F(HarnessWrite, AFileThatCannotBeReadIsLeftAlone) {
  // A directory where the file should be, and text that is not UTF-8.
  fs::create_directories(file(HarnessKind::kClaude));
  // The read error carries the system's message for the failure, with the file's path in front.
  EXPECT_EQ(write_harness_identity(HarnessKind::kClaude, "rev", env).error,
            "read " + file(HarnessKind::kClaude).string() + ": Is a directory (os error 21)");
  testing::EnvSandbox::write(file(HarnessKind::kCodex), "a = \"\xff\"\n");
  EXPECT_EQ(write_harness_identity(HarnessKind::kCodex, "rev", env).error,
            "parse " + file(HarnessKind::kCodex).string() +
                ": Encountered invalid utf-8 sequence at line 1 column 5");
  // A parse failure leaves the bytes exactly as they were.
  EXPECT_EQ(read_bytes(file(HarnessKind::kCodex)), "a = \"\xff\"\n");
}

// Every case is text a strict JSON reader refuses, even outside `env`. The error names the file
// and the place, and both the file and its directory are left as they were.
TEST_F(HarnessWrite, ARefusedSettingsFileIsNamedWithTheReasonAndItsPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"byte order mark", "\xEF\xBB\xBF{\"env\": {}}\n", "byte order mark at line 1 column 1"},
      {"comment", "{\n  // mine\n  \"env\": {}\n}\n", "key must be a string at line 2 column 3"},
      {"trailing comma", "{\n  \"env\": {},\n}\n", "trailing comma at line 3 column 1"},
      {"raw control character", "{\"env\": {\"A\": \"a\tb\"}}\n",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
      {"nesting past the limit", "{\"env\": {},\n \"x\": " + std::string(200, '[') + std::string(200, ']') + "}\n",
       "recursion limit exceeded at line 2 column 133"},
      {"invalid UTF-8 in a value stepped over", "{\n  \"env\": {},\n  \"x\": \"caf\xE9\"\n}\n",
       "text is not valid UTF-8 at line 3 column 12"},
  };
  const fs::path settings = file(HarnessKind::kClaude);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EnvSandbox::write(settings, c.text);
    const HarnessWriteOutcome outcome = write_harness_identity(HarnessKind::kClaude, "rev", env);
    EXPECT_EQ(outcome.kind, Kind::kFailed);
    EXPECT_EQ(outcome.error, "parse " + settings.string() + ": " + c.reason);
    EXPECT_EQ(read_bytes(settings), c.text);
    // A single entry in the settings directory means no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), {}), 1);
  }
  // The codex file's reader gives its own description and place.
  testing::EnvSandbox::write(file(HarnessKind::kCodex), "[shell_environment_policy]\nset = { A = 1,, }\n");
  // The codex parser's own wording and position follow "parse <path>: ".
  EXPECT_EQ(write_harness_identity(HarnessKind::kCodex, "rev", env).error,
            "parse " + file(HarnessKind::kCodex).string() +
                ": Error while parsing inline table: expected key-value pair or closing '}', saw comma "
                "at line 2 column 15");
}

TEST_F(HarnessWrite, ADanglingSettingsLinkStaysALink) {
  // The link names a file still to be made, relative to the link, through
  // another link: the file is created where the last one points.
  const fs::path settings = file(HarnessKind::kClaude);
  const fs::path dotfiles = sandbox.root() / "dotfiles";
  fs::create_directories(settings.parent_path());
  fs::create_directories(dotfiles);
  // The relative target resolves from the link's directory, home/.claude, to dotfiles/claude.json,
  // which in turn names claude-settings.json in dotfiles.
  fs::create_symlink("../../dotfiles/claude.json", settings);
  fs::create_symlink("claude-settings.json", dotfiles / "claude.json");
  HarnessWriteOutcome outcome = write_harness_identity(HarnessKind::kClaude, "rev", env);
  EXPECT_EQ(outcome.kind, Kind::kWritten) << outcome.error;
  EXPECT_EQ(fs::read_symlink(settings), "../../dotfiles/claude.json");
  EXPECT_EQ(fs::read_symlink(dotfiles / "claude.json"), "claude-settings.json");
  // The file is created at the end of the chain, holding only the `env` object.
  EXPECT_EQ(read_bytes(dotfiles / "claude-settings.json"), "{\n  \"env\": {\n    \"ORVEL_AGENT\": \"rev\"\n  }\n}\n");
  // A second write reads the value back through the same two links.
  EXPECT_EQ(write_harness_identity(HarnessKind::kClaude, "rev", env).kind, Kind::kAlreadySet);

  // A link into a folder that is not there (a checkout not cloned yet):
  // nothing is written, no folder made, and the report says why.
  fs::remove(settings);
  const fs::path missing = sandbox.root() / "elsewhere/claude.json";
  fs::create_symlink(missing, settings);
  // Parent PID 0 goes unused here, because an explicit --harness skips detection.
  const HarnessIdentityOutcome report =
      configure_harness_identity(false, HarnessKind::kClaude, "rev", env, 0);
  EXPECT_EQ(report.notes, std::vector<std::string>{
                              "harness identity config not written (claude): " + settings.string() +
                              " links to " + missing.string() +
                              ", whose folder does not exist; the credential is usable, but set "
                              "ORVEL_AGENT yourself so later commands route as the persona."});
  EXPECT_EQ(fs::read_symlink(settings), missing);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // Only the link itself remains in .claude, so no temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), {}), 1);

  // Links that lead round in a loop are no file to create.
  fs::remove(settings);
  // A link to its own name resolves to itself, so the read fails with a loop error and the link
  // stays in place.
  fs::create_symlink("settings.json", settings);
  EXPECT_EQ(write_harness_identity(HarnessKind::kClaude, "rev", env).error,
            "read " + settings.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(settings));
}

TEST_F(HarnessWrite, AFailedWriteLeavesTheOldFile) {
  // A file-size limit makes the write fail for any user, root included.
  const fs::path plugin = file(HarnessKind::kOpencode);
  const std::string old_plugin = "// orvel-agent: old\n";
  testing::EnvSandbox::write(plugin, old_plugin);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that writing past the limit returns an error instead of ending the test
  // process.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 64 bytes leaves room for the 20-byte old plugin, but, as the expected failure shows, not for
  // the rewritten one.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and handler are restored right after the call, before any expectation could end the
  // test early.
  const HarnessWriteOutcome outcome = write_harness_identity(HarnessKind::kOpencode, "rev", env);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome.error, "write " + plugin.string());
  EXPECT_EQ(read_bytes(plugin), old_plugin);
  // A single entry means the temporary file was removed after the failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(plugin.parent_path()), {}), 1) << "temporary file left";

  // Nor is a directory made where a dangling link stands.
  const fs::path settings = file(HarnessKind::kClaude);
  // Creating HOME lets `.claude` be placed there as a link to a path that does not exist.
  fs::create_directories(settings.parent_path().parent_path());
  fs::create_symlink(sandbox.root() / "nowhere", settings.parent_path());
  // The error names the directory the writer could not create.
  EXPECT_EQ(write_harness_identity(HarnessKind::kClaude, "rev", env).error,
            "create " + settings.parent_path().string());
}

}  // namespace
}  // namespace orvel
