/*
 * Tests cover the path map's JSON form in both directions and its file handling. Serialization is
 * exact and sorted by id. Parsing tolerates unknown keys, a missing policy, positional arrays and
 * repeated source ids, but refuses other schemas, relative roots and malformed values. Loading
 * reads at most 4 MiB, and saving writes a hidden temporary file and then renames it over the map.
 * FailingFileSystem records each file-system call and injects errno failures per operation, and
 * FixedRandomSource makes the temporary names predictable.
 */
#include "lib/plexa-source-client/admission/path_map.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/plexa-source-client/test/support/failing_file_system.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "test/support/file_state.h"

namespace orvel::source_client {
namespace {

using ::testing::HasSubstr;
using plexa::source::SourceKindV1;
using testing::FailingFileSystem;
using testing::FixedRandomSource;
using testing::FsOp;
using testing::TempTree;

// This is the exact text serialize_path_map must produce for one_source(): two-space indented,
// with the empty default policy written out in full.
constexpr std::string_view kOneSource = R"({
  "schema": 1,
  "sources": {
    "src_1": {
      "root": "/home/ana/notes",
      "kind": "directory",
      "policy": {
        "include": [],
        "exclude": [],
        "respect_gitignore": true
      }
    }
  }
})";

// Builds the map that kOneSource describes, with a default policy.
PathMap one_source() {
  PathMap map;
  map.sources["src_1"] = SourceEntry{"/home/ana/notes", SourceKindV1::directory, {}};
  return map;
}

// Returns the sorted entry names of a directory, used to show that no temporary file is left
// beside the map.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathMap, WritesTheDocumentedFormByteForByte) {
  EXPECT_EQ(*serialize_path_map(one_source()), kOneSource);
  EXPECT_EQ(*serialize_path_map(PathMap{}), "{\n  \"schema\": 1,\n  \"sources\": {}\n}");

  PathMap map;
  // A git source with include patterns, an exclude list holding a quote and UTF-8 text, and
  // respect_gitignore off exercises escaping and a non-default policy.
  map.sources["b"] = {"/b", SourceKindV1::git, {{"**/*.md"}, {"x\"y", "caf\xc3\xa9/"}, false}};
  map.sources["a"] = {"/a", SourceKindV1::obsidian, {}};
  const std::string text = *serialize_path_map(map);
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));  // sorted by id whatever the insertion order
  // The quote is written as a backslash escape, and the UTF-8 bytes are written unchanged.
  EXPECT_THAT(text, HasSubstr("\"exclude\": [\n          \"x\\\"y\",\n          \"caf\xc3\xa9/\"\n        ]"));
  // Round trip: the written text parses back to an equal map.
  EXPECT_EQ(*parse_path_map(text), map);
}

// Each text parses successfully. A missing schema or sources is treated as empty, a positional
// array is read as the fields in order, and a repeated source id takes the later value.
TEST(PathMap, ReadsLeniently) {
  struct Case {
    std::string name;
    std::string text;
    PathMap want;
  };
  PathMap defaults = one_source();
  PathMap git_only;
  git_only.sources["s"] = {"/r", SourceKindV1::git, {}};
  PathMap later;
  later.sources["s"] = {"/second", SourceKindV1::directory, {}};
  const Case cases[] = {
      {"documented", std::string(kOneSource), defaults},
      {"only_sources", R"({"sources": {}})", PathMap{}},
      {"empty_object", "{}", PathMap{}},
      {"policy_defaulted", R"({"sources": {"src_1": {"root": "/home/ana/notes", "kind": "directory"}}})", defaults},
      {"unknown_keys", R"({"note": [1, {"x": null}], "sources": {"src_1": {"root": "/home/ana/notes",
          "kind": "directory", "note": "mine", "policy": {"extra": true}}}})", defaults},
      {"positional", R"([1, {"s": ["/r", "git"]}])", git_only},
      {"later_id_wins", R"({"sources": {"s": {"root": "/first", "kind": "git"}, "s": {"root": "/second",
          "kind": "directory"}}})", later},
      {"white_space_after", std::string(kOneSource) + " \n\t", defaults},
  };
  for (const Case& c : cases) {
    Expected<PathMap, PathMapError> got = parse_path_map(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each text is refused. The cases cover a schema other than 1, an empty or relative root, an
// unknown kind, missing or repeated fields, wrong value types, a non-object document, trailing
// text and empty input. A repeated schema key is refused even though a repeated source id is
// accepted.
TEST(PathMap, RefusesWhatItCannotTrust) {
  struct Case {
    std::string text;
    std::string display;  // the whole text, or a part of a reader's message
  };
  const Case cases[] = {
      {R"({"schema": 2})", "the path map is at schema 2, and this client reads 1"},
      {R"({"schema": 0, "sources": {}})", "the path map is at schema 0, and this client reads 1"},
      {R"({"sources": {"src_1": {"root": "notes", "kind": "git"}}})",
       "source src_1 has a relative root; a registered root must be absolute"},
      {R"({"sources": {"a": {"root": "/ok", "kind": "git"}, "b": {"root": "", "kind": "git"}}})",
       "source b has a relative root; a registered root must be absolute"},
      {R"({"sources": {"s": {"root": "/r", "kind": "folder"}}})",
       "the path map is not valid JSON: unknown variant `folder`, expected one of `directory`, `obsidian`, `git`"},
      {R"({"sources": {"s": {"kind": "git"}}})", "the path map is not valid JSON: missing field `root`"},
      {R"({"schema": 1, "schema": 1})", "the path map is not valid JSON: duplicate field `schema`"},
      {R"({"schema": "1"})", "expected u32"},
      {R"({"schema": 4294967296})", "expected u32"},
      {R"({"sources": {"s": {"root": 5, "kind": "git"}}})", "expected path string"},
      {R"({"sources": {"s": 1}})", "expected struct SourceEntry"},
      {R"({"sources": {"s": {"root": "/r", "kind": "git", "policy": 5}}})", "expected struct AdapterPolicy"},
      {R"("map")", "expected struct PathMap"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {"", "the path map is not valid JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    Expected<PathMap, PathMapError> got = parse_path_map(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    // HasSubstr lets the shorter expectations match only the reader's own wording inside the
    // longer display text.
    EXPECT_THAT(got.error().display(), HasSubstr(c.display)) << c.text;
  }
}

// A missing file gives an empty map without creating the directory, and only the first 4 MiB of an
// existing file are parsed.
TEST(PathMap, LoadsFromTheDirectoryAndCutsAt4MiB) {
  TempTree tree;
  OsFileSystem fs;
  // No file: an empty map, and nothing is created.
  EXPECT_EQ(*load_path_map(fs, tree.path("config")), PathMap{});
  EXPECT_FALSE(std::filesystem::exists(tree.path("config")));

  tree.write("config/source-path-map.json", kOneSource);
  EXPECT_EQ(*load_path_map(fs, tree.path("config")), one_source());

  // Valid JSON whose end lies past the bound is judged by its first 4 MiB.
  const std::string padded = std::string(kOneSource) + std::string(4 << 20, ' ');
  // The root string itself runs past 4 MiB, so the kept prefix ends inside a string and cannot
  // parse.
  const std::string long_root = R"({"sources": {"s": {"kind": "git", "root": "/)" + std::string(4 << 20, 'r') + "\"}}}";
  for (const std::string& text : {padded, long_root}) {
    tree.write("config/source-path-map.json", text);
    Expected<PathMap, PathMapError> got = load_path_map(fs, tree.path("config"));
    if (text == padded) {
      EXPECT_TRUE(got.ok());  // only white space was cut
      continue;
    }
    ASSERT_FALSE(got.ok());
    // A cut-off map is reported as Malformed, not as an I/O error.
    EXPECT_TRUE(std::holds_alternative<PathMapError::Malformed>(got.error().reason)) << got.error().display();
  }
}

// A save creates missing directories, writes once to a dot-prefixed name in the target directory,
// and leaves only the final file.
TEST(PathMap, SavesThroughAHiddenTemporaryFile) {
  TempTree tree;
  FailingFileSystem fs;
  FixedRandomSource random;
  const auto dir = tree.path("new/config");  // missing: created
  ASSERT_TRUE(save_path_map(fs, random, dir, one_source()).ok());
  EXPECT_EQ(orvel::testing::slurp(dir / "source-path-map.json"), kOneSource);
  // Exactly one write happens, and it targets the hidden temporary name rather than the map
  // itself.
  EXPECT_THAT(fs.calls(FsOp::write_file), ::testing::ElementsAre(dir / ".source-path-map.json.0001020304050607"));
  // Only the final name remains, so the temporary file was moved into place.
  EXPECT_THAT(files_in(dir), ::testing::ElementsAre("source-path-map.json"));
  EXPECT_EQ(*load_path_map(fs, dir), one_source());

  // The next save replaces it, under a new temporary name.
  PathMap two = one_source();
  two.sources["src_0"] = {"/x", SourceKindV1::git, {}};
  ASSERT_TRUE(save_path_map(fs, random, dir, two).ok());
  // The second save's suffix differs from the first, so each save draws a fresh name from the
  // random source.
  EXPECT_EQ(fs.calls(FsOp::write_file).back(), dir / ".source-path-map.json.08090a0b0c0d0e0f");
  EXPECT_EQ(*load_path_map(fs, dir), two);
}

// Each case makes one operation fail with EACCES and checks that the error names that step and
// that the old map survives.
TEST(PathMap, EachIoFailureNamesItsStepAndLeavesNoTemporaryFile) {
  struct Case {
    FsOp op;
    std::string action;
  };
  const Case cases[] = {
      {FsOp::open_read, "read"},
      {FsOp::create_dir_all, "prepared"},
      {FsOp::write_file, "written"},
      {FsOp::rename, "committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TempTree tree;
    const auto dir = tree.mkdir("config");
    tree.write("config/source-path-map.json", "{}");
    FailingFileSystem fs;
    FixedRandomSource random;
    fs.fail(c.op, EACCES);
    Expected<PathMapError::Io, std::string> io = std::string("no error");
    // A read failure can only surface through load_path_map, as Io with the action "read". The
    // other three operations are reached only by saving.
    if (c.op == FsOp::open_read) {
      auto got = load_path_map(fs, dir);
      ASSERT_FALSE(got.ok());
      ASSERT_TRUE(std::holds_alternative<PathMapError::Io>(got.error().reason));
      EXPECT_EQ(got.error().display(), "the path map could not be read: " + Error::os(EACCES).message());
      continue;
    }
    auto saved = save_path_map(fs, random, dir, one_source());
    ASSERT_FALSE(saved.ok());
    const auto* e = std::get_if<PathMapError::Io>(&saved.error().reason);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->action, c.action);
    EXPECT_EQ(e->source.os_code(), EACCES);
    EXPECT_EQ(saved.error().display(), "the path map could not be " + c.action + ": " + Error::os(EACCES).message());
    // The old map is untouched and no temporary file is left.
    EXPECT_THAT(files_in(dir), ::testing::ElementsAre("source-path-map.json"));
    EXPECT_EQ(orvel::testing::slurp(dir / "source-path-map.json"), "{}");
  }
}

// A save is refused before touching the disk when the map would not read back. That covers
// relative and empty roots, non-UTF-8 root bytes, and serialized text larger than
// kMaxPathMapBytes.
TEST(PathMap, RefusesToSaveWhatItCouldNotReadBack) {
  struct Case {
    std::string root;
    std::string display;
  };
  const Case cases[] = {
      {"notes", "source s has a relative root; a registered root must be absolute"},
      {"", "source s has a relative root; a registered root must be absolute"},
      {"/home/caf\xe9", "the path map is not valid JSON: path contains invalid UTF-8 characters"},
      {"/" + std::string(kMaxPathMapBytes, 'r'),
       "the path map could not be written: it would hold 4194510 bytes, more than the 4194304 a map may hold"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    FailingFileSystem fs;
    FixedRandomSource random;
    PathMap map;
    map.sources["s"] = {c.root, SourceKindV1::directory, {}};
    auto saved = save_path_map(fs, random, tree.path("config"), map);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().display(), c.display);
    // Nothing was written, not even the directory.
    EXPECT_FALSE(std::filesystem::exists(tree.path("config")));
    // The recorded calls show that create_dir_all was never even attempted.
    EXPECT_TRUE(fs.calls(FsOp::create_dir_all).empty());
  }
}

// A map kept elsewhere through a link is replaced at the link's target.
TEST(PathMap, SavesThroughALinkToItsTarget) {
  TempTree tree;
  OsFileSystem fs;
  FixedRandomSource random;
  const auto dir = tree.mkdir("config");
  tree.write("dotfiles/map.json", "{}");
  // The map file is a link into another directory, and saving must follow it.
  std::filesystem::create_symlink(tree.path("dotfiles/map.json"), dir / "source-path-map.json");
  ASSERT_TRUE(save_path_map(fs, random, dir, one_source()).ok());
  // The link survives and its target holds the new text, so the replacement happened at the target
  // rather than over the link.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "source-path-map.json"));
  EXPECT_EQ(orvel::testing::slurp(tree.path("dotfiles/map.json")), kOneSource);
  // No temporary file is left in the target's directory either.
  EXPECT_THAT(files_in(tree.path("dotfiles")), ::testing::ElementsAre("map.json"));
}

// Removal matches the id exactly, with no prefix or case-insensitive matching, and returns the
// removed entry.
TEST(PathMap, RemovesASourceByExactId) {
  PathMap map = one_source();
  EXPECT_FALSE(remove_path_map_source(map, "src").has_value());
  EXPECT_FALSE(remove_path_map_source(map, "SRC_1").has_value());
  std::optional<SourceEntry> removed = remove_path_map_source(map, "src_1");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->root, "/home/ana/notes");
  EXPECT_TRUE(map.sources.empty());
}

}  // namespace
}  // namespace orvel::source_client
