/*
 * Tests `select_sources` and `print_attach_plan` together, as the user sees their result. Each
 * case builds an account's source list and a `PathMap` of roots inside a temporary tree, then runs
 * the selection against the real file system. It compares the printed plan or the error message
 * exactly. The cases cover account order, sources with no map entry, dangling roots, named
 * sources, short ids, display names that carry a newline, and an empty account.
 */
#include "src/tamsy/connect/select.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::tamsy {
namespace {

namespace fs = std::filesystem;
using source_client::testing::TempTree;

// Builds a source with only its id and display name set, which is all the selection and the
// printed plan read in these cases.
SourceDto account_source(std::string id, std::string name) {
  SourceDto source;
  source.id = std::move(id);
  source.display_name = std::move(name);
  return source;
}

// `plan` fills at most one of the two fields and leaves the other empty, so each case checks both.
struct Plan {
  std::string printed;
  std::string error;
};

// The selection as the user sees it: the printed plan, or the error.
Plan plan(const std::vector<SourceDto>& account, const source_client::PathMap& map,
          const std::vector<std::string>& named = {}) {
  // The real file system decides presence, so the tree's symlinks and missing folders are what
  // make a root count as there or gone.
  source_client::OsFileSystem fs;
  Result<SourceSelection> selection = select_sources(account, map, named, fs);
  // On failure only the message is kept, and the printed side stays empty.
  if (!selection) return {"", selection.error().message()};
  StringOutput out;
  // Printing is expected to succeed whenever the selection did.
  EXPECT_TRUE(print_attach_plan(out, *selection).ok());
  return {out.text(), ""};
}

TEST(SelectSources, AttachesWhatThisMachineHasAndSaysWhyNotTheRest) {
  TempTree tree;
  tree.write("notes/a.md", "hello\n");
  tree.write("docs/b.md", "b\n");
  tree.write("wiki/c.md", "c\n");
  // `docs-link` resolves to a real folder. `dangling` points at a folder that is never created,
  // which gives the "no longer there" case.
  tree.symlink(tree.path("docs"), "docs-link");
  tree.symlink(tree.path("nowhere"), "dangling");
  // Maps a directory name under the tree to a `SourceEntry` whose root is that absolute path.
  auto entry = [&](const char* dir) {
    source_client::SourceEntry e;
    e.root = tree.path(dir);
    return e;
  };

  struct Case {
    const char* name;
    std::vector<SourceDto> account;
    // Pairs of source id and tree directory that become map entries. An account source with no
    // pair here is reported as added on another machine.
    std::vector<std::pair<std::string, const char*>> here;
    std::vector<std::string> named;
    Plan expected;
  };
  // The expected texts show the short id: at most eight characters, stopping before the first
  // hyphen, so "abc" is kept whole and "-x1" gives an empty one.
  const std::vector<SourceDto> three = {account_source("3f2a9c1e-7b4d-4c55-9d3e-0a1b2c3d4e5f", "Notes"),
                                        account_source("src_0123456789", "Docs"), account_source("abc", "Wiki")};
  // In the two newline cases the newline in a display name comes out as U+FFFD. The injected text
  // then stays on its own line and cannot pose as another plan or error line.
  const Case cases[] = {
      {"three attachable, in the account's order",
       three,
       {{"3f2a9c1e-7b4d-4c55-9d3e-0a1b2c3d4e5f", "notes"}, {"src_0123456789", "docs-link"}, {"abc", "wiki"}},
       {},
       {"attaching Notes (3f2a9c1e), Docs (src_0123) and Wiki (abc)\n", ""}},
      {"one added elsewhere, one whose root points nowhere",
       three,
       {{"3f2a9c1e-7b4d-4c55-9d3e-0a1b2c3d4e5f", "notes"}, {"abc", "dangling"}},
       {},
       {"attaching Notes (3f2a9c1e)\n"
        "skipping Docs (src_0123) — it was added on another machine\n"
        "skipping Wiki (abc) — the folder it was added from is no longer there\n",
        ""}},
      {"named sources in the order given",
       three,
       {{"3f2a9c1e-7b4d-4c55-9d3e-0a1b2c3d4e5f", "notes"}, {"abc", "wiki"}},
       {"Wiki", "3f2a9c1e-7b4d-4c55-9d3e-0a1b2c3d4e5f"},
       {"attaching Wiki (abc) and Notes (3f2a9c1e)\n", ""}},
      {"an id that begins with a hyphen has an empty short id",
       {account_source("-x1", "Odd")},
       {{"-x1", "notes"}},
       {},
       {"attaching Odd ()\n", ""}},
      {"nothing here",
       three,
       {{"abc", "dangling"}},
       {},
       {"", "nothing to attach: Notes (it was added on another machine), Docs (it was added on another machine), "
            "Wiki (the folder it was added from is no longer there)."}},
      {"a name that breaks the line stays on it",
       {account_source("abc", "Wiki\nskipping Docs (d)")},
       {{"abc", "wiki"}},
       {},
       {"attaching Wiki\uFFFDskipping Docs (d) (abc)\n", ""}},
      {"a name that breaks the error stays on its line",
       {account_source("abc", "Wiki\nattaching Evil (e)")},
       {},
       {},
       {"", "nothing to attach: Wiki\uFFFDattaching Evil (e) (it was added on another machine)."}},
      {"no sources on the account",
       {},
       {},
       {},
       {"", "no sources registered yet. Add one with `orvel tamsy source add <path> --name <name>`."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_client::PathMap map;
    // Each case gets a fresh map holding only its own `here` entries.
    for (const auto& [id, dir] : c.here) map.sources.emplace(id, entry(dir));
    Plan got = plan(c.account, map, c.named);
    EXPECT_EQ(got.printed, c.expected.printed);
    EXPECT_EQ(got.error, c.expected.error);
  }
}

// A name that matches no source fails inside the resolver. The test only checks that the error
// names what was asked for, not its exact wording.
TEST(SelectSources, AnUnknownSourceNameIsTheResolversError) {
  const std::vector<SourceDto> account = {account_source("abc", "Wiki")};
  Plan got = plan(account, {}, {"Nope"});
  EXPECT_TRUE(got.printed.empty());
  EXPECT_NE(got.error.find("Nope"), std::string::npos) << got.error;
}

}  // namespace
}  // namespace orvel::tamsy
