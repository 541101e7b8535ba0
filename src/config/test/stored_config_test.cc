/*
 * Tests config_path's choice of directory and load_stored_config's reading of a TOML file into
 * StoredConfig. It also tests the shape of the errors that reading produces, each with a source
 * excerpt under its cause, and the resolution of persona email addresses. The LoadStoredConfigTest
 * fixture writes text to the sandbox config file and then loads it; a parse failure yields a
 * two-link chain of "parse config" plus the path, then the reader's diagnostic.
 */
#include "src/config/stored_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/config/config_dir.h"
#include "test/support/env_sandbox.h"

namespace orvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::EnvSandbox;

TEST(ConfigPath, FirstSetVariableWins) {
  struct Case {
    const char* orvel_home;
    const char* xdg;
    const char* home;
    const char* want;
  };
  // The order is ORVEL_HOME, then XDG_CONFIG_HOME, then HOME, and an empty value counts as unset.
  // XDG_CONFIG_HOME is skipped unless it is absolute. ORVEL_HOME is used as given, even blank,
  // relative or not valid UTF-8.
  const Case cases[] = {
      {nullptr, nullptr, "/h", "/h/.config/orvel/config"},
      {nullptr, "/x", "/h", "/x/orvel/config"},
      {"/o", "/x", "/h", "/o/config"},
      {"", "/x", "/h", "/x/orvel/config"},       // empty counts as unset
      {nullptr, "", "/h", "/h/.config/orvel/config"},
      {nullptr, "relcfg", "/h", "/h/.config/orvel/config"},  // a relative XDG value is no value
      {nullptr, "./x", "/h", "/h/.config/orvel/config"},
      {" ", "/x", "/h", " /config"},             // one blank is a (relative) directory
      {"/o\xff", nullptr, nullptr, "/o\xff/config"},  // raw bytes, UTF-8 or not
  };
  EnvSandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Every case sets or unsets all three variables, so nothing carries over between cases.
    for (auto [name, value] : {std::pair{"ORVEL_HOME", c.orvel_home}, std::pair{"XDG_CONFIG_HOME", c.xdg},
                               std::pair{"HOME", c.home}}) {
      value ? EnvSandbox::set(name, value) : EnvSandbox::unset(name);
    }
    Result<std::filesystem::path> path = config_path();
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(path->native(), c.want);
  }
}

TEST(ConfigPath, NoDirectoryVariable) {
  EnvSandbox sandbox;
  EnvSandbox::unset("HOME");
  EnvSandbox::unset("XDG_CONFIG_HOME");
  // An empty ORVEL_HOME counts as unset, which leaves no variable at all, and the result is a
  // one-link error.
  EnvSandbox::set("ORVEL_HOME", "");
  Result<std::filesystem::path> path = config_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().chain(), std::vector<std::string>{"HOME is required to locate Orvel config"});
}

class LoadStoredConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return sandbox_.config_dir() / "config"; }
  Result<StoredConfig> load(const std::string& text) {
    EnvSandbox::write(file(), text);
    return load_stored_config(file());
  }
  std::string path_text() const { return file().string(); }

  EnvSandbox sandbox_;
};

// A missing parent directory also gives the default rather than an error.
TEST_F(LoadStoredConfigTest, MissingFileOrDirectoryIsTheDefault) {
  EXPECT_EQ(load_stored_config(sandbox_.root() / "absent" / "config").value(), StoredConfig{});
}

TEST_F(LoadStoredConfigTest, TextsWithoutSettingsAreTheDefault) {
  // Comments, unknown keys and unknown tables are skipped, and a leading byte order mark is
  // allowed.
  for (const char* text : {"", "\n\n", "# just a comment\n", "colour = 3\n[other]\nx = [1, 2]\n",
                           "\xEF\xBB\xBF# after a byte-order mark\n"}) {
    SCOPED_TRACE(text);
    Result<StoredConfig> config = load(text);
    ASSERT_TRUE(config) << config.error().report();
    EXPECT_EQ(config.value(), StoredConfig{});
  }
}

TEST_F(LoadStoredConfigTest, ReadsEveryKeyExactlyAsWritten) {
  Result<StoredConfig> config = load(
      "token = \"  \"\n"
      "base_url = \" https://t.example/// \"\n"
      "auth_base_url = \"https://a.example\"\n"
      "tamsy_base_url = \"https://ta.example\"\n"
      "quarin_base_url = \"https://q.example\"\n"
      "unknown = { deep = true }\n"
      "[personas]\n"
      "other = 1\n"
      "[personas.email]\n"
      "template = \"{slug}@example.com\"\n"
      "alice = \" alice@example.com \"\n"
      "\"with space\" = \"ws@example.com\"\n");
  ASSERT_TRUE(config) << config.error().report();
  // Values are kept exactly as written: blank strings, spaces and repeated slashes are neither
  // trimmed nor changed. Unknown keys, at the top level or in [personas], are dropped.
  StoredConfig want;
  want.token = "  ";
  want.base_url = " https://t.example/// ";
  want.auth_base_url = "https://a.example";
  want.tamsy_base_url = "https://ta.example";
  want.quarin_base_url = "https://q.example";
  // The template is held apart from the per-slug entries, and a quoted key with a space becomes an
  // ordinary map key.
  want.personas = PersonasConfig{PersonaEmailConfig{
      "{slug}@example.com", {{"alice", " alice@example.com "}, {"with space", "ws@example.com"}}}};
  EXPECT_EQ(config.value(), want);
}

TEST_F(LoadStoredConfigTest, PersonasWithoutEmailTable) {
  Result<StoredConfig> config = load("[personas]\n");
  ASSERT_TRUE(config);
  // A [personas] table with no email table gives a default PersonasConfig.
  EXPECT_EQ(config->personas, PersonasConfig{});
}

TEST_F(LoadStoredConfigTest, UnreadableFile) {
  std::filesystem::create_directories(file());
  // A directory at the path is a read error, and its cause is the operating system's message.
  Result<StoredConfig> dir = load_stored_config(file());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().chain(),
            (std::vector<std::string>{"read config " + path_text(), "Is a directory (os error 21)"}));

  // The directory is removed so that the next load can write a file at the path.
  std::filesystem::remove(file());
  // A byte that is not valid UTF-8 fails at the read step, before any TOML parsing.
  Result<StoredConfig> latin1 = load("base_url = \"caf\xe9\"\n");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().chain(),
            (std::vector<std::string>{"read config " + path_text(), "stream did not contain valid UTF-8"}));
}

// The first cause and the lines under it, as the report shows them.
std::string cause_with_block(const Error& error) {
  // at(1) throws if the error has no cause beneath its message.
  std::string text = error.chain().at(1);
  // The block lines follow the cause, one per line, with no final newline.
  for (const std::string& line : error.block(1)) text += "\n" + line;
  return text;
}

TEST_F(LoadStoredConfigTest, WrongTypesPointAtTheValue) {
  struct Case {
    const char* text;
    const char* diagnostic;
  };
  // The carets start at the value's column and span its text. For example, in base_url = 5 the 5
  // is at column 12, so the caret line has 12 spaces after the bar. A quoted "x" takes 3 carets,
  // and the inline table takes 14.
  const Case cases[] = {
      {"base_url = 5\n",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | base_url = 5\n"
       "  |            ^\n"
       "invalid type: integer `5`, expected a string"},
      {"# first\npersonas = \"x\"\n",
       "TOML parse error at line 2, column 12\n"
       "  |\n"
       "2 | personas = \"x\"\n"
       "  |            ^^^\n"
       "invalid type: string \"x\", expected struct PersonasConfig"},
      {"personas = { email = [1] }\n",
       "TOML parse error at line 1, column 22\n"
       "  |\n"
       "1 | personas = { email = [1] }\n"
       "  |                      ^^^\n"
       "invalid type: sequence, expected struct PersonaEmailConfig"},
      {"[personas.email]\nalice = { name = \"a\" }\n",
       "TOML parse error at line 2, column 9\n"
       "  |\n"
       "2 | alice = { name = \"a\" }\n"
       "  |         ^^^^^^^^^^^^^^\n"
       "invalid type: map, expected a string"},
      {"[personas.email]\ntemplate = 1.5\n",
       "TOML parse error at line 2, column 12\n"
       "  |\n"
       "2 | template = 1.5\n"
       "  |            ^^^\n"
       "invalid type: floating point `1.5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<StoredConfig> config = load(c.text);
    ASSERT_FALSE(config);
    // The top message names only the file; the position and the reason sit in the cause.
    EXPECT_EQ(config.error().message(), "parse config " + path_text());
    ASSERT_EQ(config.error().chain().size(), 2u);
    EXPECT_EQ(cause_with_block(config.error()), c.diagnostic);
  }
}

// The excerpt stands under its cause as it always has, and the file's own
// text in it cannot start a line or drive the terminal.
TEST_F(LoadStoredConfigTest, TheReportShowsTheExcerptUnderItsCause) {
  // These three bytes are what the excerpt shows in place of the raw escape byte.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, excerpt;
  };
  const Case cases[] = {
      {"base_url = 5\n", "      |\n    1 | base_url = 5\n      |            ^\n"},
      {"base_url = \"a\\u001b[2J\" \x1b[2J\n",
       "      |\n    1 | base_url = \"a\\u001b[2J\" " + r + "[2J\n      |                         ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<StoredConfig> config = load(c.text);
    ASSERT_FALSE(config);
    const std::string report = config.error().report();
    EXPECT_THAT(report, StartsWith("Error: parse config " + path_text() +
                                   "\n\nCaused by:\n    TOML parse error at line 1, column "));
    // The leading newline makes the excerpt begin a line of its own under the cause.
    EXPECT_THAT(report, HasSubstr("\n" + c.excerpt)) << report;
  }
}

TEST_F(LoadStoredConfigTest, TheFirstBadKeyInTheTextIsReported) {
  // Both keys have the wrong type, but the error names the first one in the text.
  Result<StoredConfig> config = load("token = true\nbase_url = 1\n");
  ASSERT_FALSE(config);
  EXPECT_THAT(cause_with_block(config.error()), HasSubstr("boolean `true`"));
}

TEST_F(LoadStoredConfigTest, SyntaxErrorsShowPositionAndSourceLine) {
  for (const char* text : {"base_url = \"a\"\nbase_url = \"b\"\n", "base_url = \"a\"\nquarin_base_url = \n",
                           "base_url = \"a\"\n[personas\n"}) {
    SCOPED_TRACE(text);
    Result<StoredConfig> config = load(text);
    ASSERT_FALSE(config);
    ASSERT_EQ(config.error().chain().size(), 2u);
    EXPECT_EQ(config.error().message(), "parse config " + path_text());
    const std::string cause = cause_with_block(config.error());
    EXPECT_THAT(cause, StartsWith("TOML parse error at line 2, column "));
    EXPECT_THAT(cause, HasSubstr("\n2 | "));
  }
}

// Where the reader places the problem at or past the end of the line, or on
// a line far longer than a terminal, the diagnostic stays small and whole.
TEST_F(LoadStoredConfigTest, DiagnosticsOfAnyLineAreBounded) {
  // The line is far longer than any terminal, so only a window of it can be shown.
  const std::string huge(1'000'000, 'x');
  struct Case {
    std::string text;
    std::string source_and_carets;  // the two lines after "  |"
  };
  // The first case points just past an unclosed ''' and does not show the \r. The second points at
  // the end of a million-character line: it shows "..." and the last 120 characters, with the
  // caret one column past them at offset 124. The third points near the start: it shows the first
  // 120 characters of the run, followed by "...", with the caret under the first x.
  const Case cases[] = {
      {"\'\'\'\r\n", "1 | \'\'\'\n  |    ^\n"},
      {"a = \"" + huge + "\n",
       "1 | ..." + std::string(120, 'x') + "\n  |" + std::string(124, ' ') + "^\n"},
      {"a = 1 " + huge + " = 2\n",
       "1 | a = 1 " + std::string(120, 'x') + "...\n  |       ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Result<StoredConfig> config = load(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "parse config " + path_text());
    const std::string cause = cause_with_block(config.error());
    // The whole cause must stay under 1000 bytes even though the line is a million characters
    // long.
    EXPECT_LT(cause.size(), 1000u);
    EXPECT_THAT(cause, StartsWith("TOML parse error at line 1, column "));
    EXPECT_THAT(cause, HasSubstr("  |\n" + c.source_and_carets)) << cause;
  }
}

// The reader's white-space test has a hole for these characters; found where
// blank space may stand they must still give a plain parse error.
TEST_F(LoadStoredConfigTest, CharactersTheReaderCannotPlaceAreAParseError) {
  // The three inputs place such characters alone, directly after a value, and at the start of a
  // key.
  for (const char* text : {"\xEF\xB2\xBF", "base_url = \"a\"\xEF\xBB\xBE\n", "\xEF\xB2\x9A = 1\n"}) {
    SCOPED_TRACE(text);
    Result<StoredConfig> config = load(text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "parse config " + path_text());
    // The cause must be a plain parse error, whatever the reader makes of these characters.
    EXPECT_THAT(config.error().causes()[0], StartsWith("TOML parse error"));
  }
}

TEST(PersonaEmail, EntryThenTemplate) {
  struct Case {
    std::optional<std::string> tmpl;
    std::map<std::string, std::string> entries;
    const char* slug;
    std::optional<std::string> want;
  };
  // A per-slug entry wins and is trimmed. A blank entry falls through to the template. The
  // template is trimmed and each {slug} is replaced by the slug exactly as given, and a template
  // without {slug} is returned unchanged. Slug lookup is case-sensitive, so Alice misses alice. A
  // template that is blank after trimming, or the lack of both entry and template, gives nullopt.
  const Case cases[] = {
      {std::nullopt, {{"alice", "  alice@x.org\t"}}, "alice", "alice@x.org"},
      {"{slug}@x.org", {{"alice", "   "}}, "alice", "alice@x.org"},
      {" {slug}+{slug}@x.org ", {}, "bob", "bob+bob@x.org"},
      {"team@x.org", {}, "bob", "team@x.org"},
      {std::nullopt, {{"alice", "a@x.org"}}, "Alice", std::nullopt},
      {"{slug}@x.org", {{"alice", "a@x.org"}}, "Alice", "Alice@x.org"},
      {" ", {}, "bob", std::nullopt},
      {std::nullopt, {}, "bob", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(persona_email(PersonaEmailConfig{c.tmpl, c.entries}, c.slug), c.want);
  }
}

TEST(LoadPersonasConfig, ReadsTheEmailTableOfTheConfigFile) {
  EnvSandbox sandbox;
  // With no config file the call succeeds and holds an empty optional.
  EXPECT_EQ(load_personas_config().value(), std::nullopt);
  EnvSandbox::write(sandbox.config_dir() / "config", "[personas.email]\ntemplate = \"{slug}@x\"\n");
  // The file written here is found in the sandbox's config directory, so the template set in it is
  // returned.
  auto email = load_personas_config();
  ASSERT_TRUE(email && email.value());
  EXPECT_EQ(email.value()->template_, "{slug}@x");
}

}  // namespace
}  // namespace orvel
