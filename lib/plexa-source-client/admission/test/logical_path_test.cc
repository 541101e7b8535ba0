/*
 * Table-driven tests pin down how parse_logical_path normalizes a path and which error it reports
 * when more than one check fails. They also check that parse_requested_path turns a parse failure
 * into a malformed-call refusal, and they cover the join and extension helpers.
 */
#include "lib/plexa-source-client/admission/logical_path.h"

#include <gtest/gtest.h>

namespace orvel::source_client {
namespace {

// The accepted cases show that repeated and trailing slashes collapse, and that a letter followed
// by a colon is refused while a digit before one passes. The trailing cases fix the order of
// checks: length first, then backslash or drive form, then absolute, then control characters, then
// dot components.
TEST(ParseLogicalPath, NormalizesOrNamesTheFirstFailingCheck) {
  struct Case {
    std::string text;
    std::variant<std::string, LogicalPathError> want;
  };
  const Case cases[] = {
      {"notes//a.md/", std::string("notes/a.md")},
      {"notes/2024/plan.md", std::string("notes/2024/plan.md")},
      {"my notes/caf\xc3\xa9.md", std::string("my notes/caf\xc3\xa9.md")},
      {".obsidian/app.json", std::string(".obsidian/app.json")},
      {"..x/.y", std::string("..x/.y")},
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {"/notes/a.md", LogicalPathError::Absolute},
      {"notes\\a.md", LogicalPathError::NotSlashSeparated},
      {"C:notes", LogicalPathError::NotSlashSeparated},
      {"z:", LogicalPathError::NotSlashSeparated},
      {"1:notes", std::string("1:notes")},
      {"a/./b", LogicalPathError::DotComponent},
      {"../x", LogicalPathError::DotComponent},
      {"a/..", LogicalPathError::DotComponent},
      {"", LogicalPathError::Empty},
      {"//", LogicalPathError::Absolute},
      {"a\tb", LogicalPathError::ControlCharacter},
      {"a\xc2\x85" "b", LogicalPathError::ControlCharacter},  // U+0085
      {"a\x7f", LogicalPathError::ControlCharacter},
      {"a\xc2\xa0" "b", std::string("a\xc2\xa0" "b")},  // U+00A0 is not a control
      {std::string(1025, 'a'), LogicalPathError::TooLong},
      {std::string(1020, 'a') + "\\bcde", LogicalPathError::TooLong},  // length is checked first
      {"/a\\b", LogicalPathError::NotSlashSeparated},  // backslash before absolute
      {"/../\t", LogicalPathError::Absolute},  // absolute before control and dots
      {"../\t", LogicalPathError::ControlCharacter},  // control before dots
  };
  for (const Case& c : cases) {
    // The trace keeps at most 40 bytes, so the 1024- and 1025-byte cases stay readable in failure
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    Expected<std::string, LogicalPathError> got = parse_logical_path(c.text);
    if (const auto* path = std::get_if<std::string>(&c.want)) {
      // The ASSERT ends the test before *got is read on a failed result, and its message names the
      // unexpected error.
      ASSERT_TRUE(got.ok()) << logical_path_message(got.error());
      EXPECT_EQ(*got, *path);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), std::get<LogicalPathError>(c.want));
    }
  }
}

// The parse error's message becomes the refusal message and the source id is kept. No logical path
// is attached, because the requested one was the thing refused.
TEST(ParseRequestedPath, RefusesAsAMalformedCallWithoutAPath) {
  Expected<std::string, ToolRefusal> r = parse_requested_path("src_1", "../x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().error.code, plexa::source::SourceErrorCodeV1::source_tool_denied);
  EXPECT_EQ(r.error().error.message, "logical path must not contain '.' or '..' components");
  EXPECT_EQ(r.error().error.source_id, "src_1");
  EXPECT_FALSE(r.error().error.logical_path.has_value());
  EXPECT_EQ(r.error().category, RefusalCategory::MalformedCall);
}

// Joining collapses a doubled slash at either boundary, and an empty logical path yields the root
// itself. The extension is the lowercased text after the last dot of the last component: empty
// after a trailing dot, and absent for a name whose only dot leads it or when the dot sits only in
// a parent directory.
TEST(LogicalPathHelpers, JoinAndExtension) {
  EXPECT_EQ(join_logical_path("/data/notes", "a/b.md"), "/data/notes/a/b.md");
  EXPECT_EQ(join_logical_path("/data/notes/", "a//b.md"), "/data/notes/a/b.md");
  EXPECT_EQ(join_logical_path("/data/notes", ""), "/data/notes");
  EXPECT_EQ(join_logical_path("/", "a"), "/a");

  struct Ext {
    std::string path;
    std::optional<std::string> want;
  };
  const Ext exts[] = {
      {"Report.PDF", "pdf"}, {"archive.tar.gz", "gz"}, {"a/name.", ""}, {".env", std::nullopt},
      {"notes/README", std::nullopt}, {"a.b/c", std::nullopt}, {"x/.hidden.MD", "md"},
  };
  for (const Ext& e : exts) EXPECT_EQ(logical_path_extension(e.path), e.want) << e.path;
}

}  // namespace
}  // namespace orvel::source_client
