// The in-place TOML editor: one splice of text, every other byte kept, and
// nothing returned that does not read back as the original plus the one key.

#include "src/config/toml_edit.h"

#include <utility>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// The one key every test addresses: table `shell_environment_policy`, inline table `set`, key
// `ORVEL_AGENT`.
constexpr TomlInlineKey kAgent{"shell_environment_policy", "set", "ORVEL_AGENT"};

// Each case pins the exact output text, then reads it back to check that the key holds the value
// as a string, so a splice that looks right but parses differently fails.
TEST(TomlSetString, SplicesTheValueIntoEveryLayout) {
  struct Case {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
  };
  const Case cases[] = {
      {"empty document", "", "rev",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"other sections, comments and blank lines", "# mine\nmodel = \"o3\"  # pinned\n\n[tui]\nx = 1\n",
       "rev",
       "# mine\nmodel = \"o3\"  # pinned\n\n[tui]\nx = 1\n\n"
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"last line without line feed", "a = 1 # end", "rev",
       "a = 1 # end\n\n[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"section holding other keys", "[shell_environment_policy] # env\ninherit = \"core\"\n\n[tui]\n",
       "rev",
       "[shell_environment_policy] # env\nset = { ORVEL_AGENT = \"rev\" }\ninherit = \"core\"\n\n"
       "[tui]\n"},
      {"quoted section header at the end", "[ \"shell_environment_policy\" ]", "rev",
       "[ \"shell_environment_policy\" ]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"dotted keys at the top level",
       "# env\nshell_environment_policy.inherit = \"core\"\n[tui]\n", "rev",
       "# env\nshell_environment_policy.set = { ORVEL_AGENT = \"rev\" }\n"
       "shell_environment_policy.inherit = \"core\"\n[tui]\n"},
      {"dotted keys after a byte order mark", "\xEF\xBB\xBFshell_environment_policy.inherit = 1\n",
       "rev",
       "\xEF\xBB\xBFshell_environment_policy.set = { ORVEL_AGENT = \"rev\" }\n"
       "shell_environment_policy.inherit = 1\n"},
      {"only a sub-table's header", "[shell_environment_policy.extra]\na = 1\n", "rev",
       "[shell_environment_policy.extra]\na = 1\n\n"
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"empty inline table", "[shell_environment_policy]\nset = {}\n", "rev",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"empty inline table with blanks", "[shell_environment_policy]\nset = {  } # x\n", "rev",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" } # x\n"},
      {"inline table holding another key", "[shell_environment_policy]\nset = { A = \"1\" }\n", "rev",
       "[shell_environment_policy]\nset = { A = \"1\", ORVEL_AGENT = \"rev\" }\n"},
      {"a number replaced where it stands",
       "[shell_environment_policy]\nset = { \"ORVEL_AGENT\" = 5, B = 2 }\n", "rev",
       "[shell_environment_policy]\nset = { \"ORVEL_AGENT\" = \"rev\", B = 2 }\n"},
      {"an array over lines replaced",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = [\n  1,\n  2,\n] }\n", "rev",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"rev\" }\n"},
      {"inline table after characters of several bytes",
       "# é€😀\n[shell_environment_policy]\nset = { \"é€😀\" = \"😀\" }\n", "rev",
       "# é€😀\n[shell_environment_policy]\nset = { \"é€😀\" = \"😀\", ORVEL_AGENT = \"rev\" }\n"},
      {"line ends kept as CR LF", "a = 1\r\n", "rev",
       "a = 1\r\n\r\n[shell_environment_policy]\r\nset = { ORVEL_AGENT = \"rev\" }\r\n"},
      {"quote and backslash escaped", "", "a\"b\\c",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"a\\\"b\\\\c\" }\n"},
      {"control characters escaped", "", "a\tb\x01\x7f",
       "[shell_environment_policy]\nset = { ORVEL_AGENT = \"a\\tb\\u0001\\u007F\" }\n"},
      {"the whole dotted key at the top level", "shell_environment_policy.set.ORVEL_AGENT = 1\n", "rev",
       "shell_environment_policy.set.ORVEL_AGENT = \"rev\"\n"},
      {"a dotted key under the section, among others",
       "[shell_environment_policy] # env\nset.A = \"1\"\nset . ORVEL_AGENT = true  # mine\nset.B = \"2\"\n",
       "rev",
       "[shell_environment_policy] # env\nset.A = \"1\"\nset . ORVEL_AGENT = \"rev\"  # mine\nset.B = \"2\"\n"},
      {"a key of a section of its own", "[shell_environment_policy.set]\nORVEL_AGENT = [1, { a = 2 }]\n", "rev",
       "[shell_environment_policy.set]\nORVEL_AGENT = \"rev\"\n"},
      {"a dotted key inside an inline table",
       "shell_environment_policy = { set.ORVEL_AGENT = 1, inherit = \"core\" }\n", "rev",
       "shell_environment_policy = { set.ORVEL_AGENT = \"rev\", inherit = \"core\" }\n"},
  };
  for (const Case& c : cases) {
    Result<std::string> edited = toml_set_string(c.before, kAgent, c.value);
    // The case name is streamed with each failure because this loop has no `SCOPED_TRACE`.
    ASSERT_TRUE(edited.ok()) << c.name << ": " << edited.error().message();
    EXPECT_EQ(*edited, c.after) << c.name;
    // The read-back uses `toml_lookup`, the same path callers use to see what stands at the key.
    Result<TomlInlineKeyLookup> reread = toml_lookup(*edited, kAgent);
    ASSERT_TRUE(reread.ok()) << c.name;
    EXPECT_EQ(reread->kind, TomlInlineKeyLookup::Kind::kString) << c.name;
    EXPECT_EQ(reread->value, c.value) << c.name;
  }
}

// Each case checks what `toml_lookup` reports and that `toml_set_string` then refuses with the
// matching message: an existing string is never overwritten.
TEST(TomlLookup, ClassifiesWhatStandsAtTheKey) {
  using Kind = TomlInlineKeyLookup::Kind;
  struct Case {
    const char* text;
    Kind kind;
    const char* value;
    const char* set_error;
  };
  // The table is "not a table" when it is inline (a new member cannot be added there), is a
  // number, or is an array of tables. `set` is "not an inline table" when it is a section, a
  // string, or made by dotted keys.
  const Case cases[] = {
      {"[shell_environment_policy]\nset = { ORVEL_AGENT = 'other' }\n", Kind::kString, "other",
       "ORVEL_AGENT is set"},
      {"shell_environment_policy.set = { ORVEL_AGENT = \"\" }\n", Kind::kString, "", "ORVEL_AGENT is set"},
      {"shell_environment_policy = { set = {} }\n", Kind::kTableNotTable, "",
       "shell_environment_policy is not a table"},
      {"shell_environment_policy = 5\n", Kind::kTableNotTable, "", "shell_environment_policy is not a table"},
      {"[[shell_environment_policy]]\n", Kind::kTableNotTable, "", "shell_environment_policy is not a table"},
      {"[shell_environment_policy.set]\nA = 1\n", Kind::kNotInlineTable, "",
       "shell_environment_policy.set is not an inline table"},
      {"[shell_environment_policy]\nset = \"x\"\n", Kind::kNotInlineTable, "",
       "shell_environment_policy.set is not an inline table"},
      {"[shell_environment_policy]\nset.A = \"1\"\n", Kind::kNotInlineTable, "",
       "shell_environment_policy.set is not an inline table"},
      {"shell_environment_policy.set.ORVEL_AGENT = \"other\"\n", Kind::kString, "other",
       "ORVEL_AGENT is set"},
      {"[shell_environment_policy]\nset.ORVEL_AGENT = 'rev'\n", Kind::kString, "rev", "ORVEL_AGENT is set"},
      {"[shell_environment_policy.set]\nORVEL_AGENT = \"rev\"\n", Kind::kString, "rev", "ORVEL_AGENT is set"},
      {"shell_environment_policy = { set = { ORVEL_AGENT = \"rev\" } }\n", Kind::kString, "rev",
       "ORVEL_AGENT is set"},
  };
  for (const Case& c : cases) {
    Result<TomlInlineKeyLookup> lookup = toml_lookup(c.text, kAgent);
    ASSERT_TRUE(lookup.ok()) << c.text;
    EXPECT_EQ(lookup->kind, c.kind) << c.text;
    // For every kind but `kString` the value is expected to be empty.
    EXPECT_EQ(lookup->value, c.value) << c.text;
    Result<std::string> edited = toml_set_string(c.text, kAgent, "rev");
    ASSERT_FALSE(edited.ok()) << c.text;
    EXPECT_EQ(edited.error().message(), c.set_error) << c.text;
  }
}

// Refusals are whole messages: a parse error carries the parser's description with line and
// column, and anything the editor cannot place is "unsupported layout".
TEST(TomlSetString, RefusesWhatItCannotReadOrSplice) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1 column 5"},
      {"[shell_environment_policy]\nset = { ORVEL_AGENT.x = 1 }\n", "unsupported layout"},
      // A table made by a header or by dotted keys spreads over lines that
      // hold other things: there is no one place to put a string.
      {"[shell_environment_policy.set.ORVEL_AGENT]\nx = 1\n# mine\n", "unsupported layout"},
      {"shell_environment_policy.set.ORVEL_AGENT.x = 1\n# mine\n", "unsupported layout"},
      {"[[shell_environment_policy.set.ORVEL_AGENT]]\nx = 1\n# mine\n", "unsupported layout"},
  };
  for (const Case& c : cases) {
    Result<std::string> edited = toml_set_string(c.text, kAgent, "rev");
    ASSERT_FALSE(edited.ok()) << c.text;
    EXPECT_EQ(edited.error().message(), c.error) << c.text;
  }
}

// Removes a root key together with its whole line: leading indentation, trailing comment and line
// end. Every other byte is kept, an absent key returns the text unchanged, and a key of that name
// inside a table is left alone.
TEST(TomlRemoveRootKey, TakesOutTheKeysLinesAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // For example, in "indented, CR LF" the line `  token = "t"\r\n` goes whole; in "multi-line
  // string" all three lines of the value go with the key.
  const Case cases[] = {
      {"between comments, keys and a table",
       "# mine\nbase_url = \"https://b\"\ntoken = \"s3cret\"  # pasted\ncolour = 'blue'\n\n"
       "[personas.email]\nann = \"a@x\"\n",
       "# mine\nbase_url = \"https://b\"\ncolour = 'blue'\n\n[personas.email]\nann = \"a@x\"\n"},
      {"indented, CR LF", "a = 1\r\n  token = \"t\"\r\nb = 2\r\n", "a = 1\r\nb = 2\r\n"},
      {"last line without line feed", "a = 1\ntoken = \"t\"", "a = 1\n"},
      {"comment to the end", "token = \"t\" # end", ""},
      {"quoted key, literal string", "\"token\" = 'x'\nz = 0\n", "z = 0\n"},
      {"multi-line string", "token = \"\"\"\nx\ny\"\"\"\nz = 0\n", "z = 0\n"},
      {"absent", "# only\n[t]\n", "# only\n[t]\n"},
      {"a table's key of that name stays", "[t]\ntoken = \"t\"\n", "[t]\ntoken = \"t\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> after = toml_remove_root_key(c.before, "token");
    ASSERT_TRUE(after) << after.error().report();
    EXPECT_EQ(*after, c.after);
  }
}

// Only a substring of each message is checked.
TEST(TomlRemoveRootKey, RefusesWhatItCannotTakeOutWhole) {
  // An unterminated array is a parse error, whose message holds "at line". `token.a` and a
  // `[token]` section both make `token` a non-inline table, which is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"token = [\n", "at line"},
      {"token.a = 1\nb = 2\n", "unsupported layout"},
      {"b = 2\n[token]\na = 1\n", "unsupported layout"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    Result<std::string> after = toml_remove_root_key(text, "token");
    ASSERT_FALSE(after);
    EXPECT_NE(after.error().message().find(error), std::string::npos) << after.error().message();
  }
}

}  // namespace
}  // namespace orvel
