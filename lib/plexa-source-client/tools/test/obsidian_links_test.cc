#include "lib/plexa-source-client/tools/obsidian_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/plexa-source-client/tools/test/tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::ToolSource;

/// A vault source: its policy, and a context that says so.
struct VaultSource : ToolSource {
  VaultSource() { policy = testing::compiled({}, SourceKindV1::obsidian); }
  ToolCallContext context() {
    ToolCallContext c = ToolSource::context();
    c.kind = SourceKindV1::obsidian;
    return c;
  }
};

SourceLinkV1 link(std::string path, SourceLinkKindV1 kind, std::uint32_t line,
                  std::optional<std::string> block_id = std::nullopt) {
  return {std::move(path), kind, SourceLocationV1{line, line}, std::move(block_id)};
}

constexpr auto kOut = SourceLinkKindV1::outgoing;
constexpr auto kIn = SourceLinkKindV1::incoming;
constexpr auto kOutgoing = SourceLinkDirectionV1::outgoing;
constexpr auto kIncoming = SourceLinkDirectionV1::incoming;
constexpr auto kBoth = SourceLinkDirectionV1::both;

/// A small vault: links by path and by name, a block, a binary note, a
/// non-Markdown file and a name the protocol cannot carry.
class ObsidianLinks : public ::testing::Test {
 protected:
  ObsidianLinks() {
    vault_.tree.write("notes/a.md", "[[b]] [[b]]\n[[b.md]]\n[[notes/c]]\n[[missing]]\n[[c]]\n");
    vault_.tree.write("b.md", "b\n");
    vault_.tree.write("notes/c.md", "c\n");
    vault_.tree.write("archive/K.md", "[[x]] [[K]]\n");
    vault_.tree.write("x.md", "\n\n\n\n\n\n[[Projects/k]] [[K.MD]]\n");
    vault_.tree.write("z.md", "[[K#^abc]]\n[[K#abc]]\n[[K]]\n");
    vault_.tree.write("w.md", "[[archive/k]]\n");
    vault_.tree.write("y.txt", "[[k]]\n");
    vault_.tree.write("a\\b.md", "[[k]]\n");
    vault_.tree.write("bin.md", std::string("[[b]]\0", 6));
  }

  ToolOutcome links(std::string path, SourceLinkDirectionV1 direction, std::uint32_t limit = 500,
                    std::optional<std::string> block_id = std::nullopt) {
    return tool_obsidian_links(vault_.context(), {std::move(path), std::move(block_id), direction, limit});
  }

  static std::vector<SourceLinkV1> records(const ToolOutcome& out) {
    return std::get<SourceLinksPayloadV1>(out->result.payload).links;
  }

  VaultSource vault_;
};

TEST_F(ObsidianLinks, OutgoingLinksResolveByPathFromTheRoot) {
  auto out = links("notes/a.md", kOutgoing);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(records(out), (std::vector<SourceLinkV1>{link("b.md", kOut, 1), link("b.md", kOut, 2),
                                                      link("notes/c.md", kOut, 3)}));
  EXPECT_FALSE(out->result.truncated);
  EXPECT_TRUE(out->evidence.empty());
}

TEST_F(ObsidianLinks, IncomingLinksMatchTheNotesName) {
  auto out = links("archive/K.md", kIncoming);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  // Not its own link, not the text file's, not the unnamable note's, and
  // not [[K.MD]], whose upper-case suffix stays.
  EXPECT_EQ(records(out), (std::vector<SourceLinkV1>{link("w.md", kIn, 1), link("x.md", kIn, 7),
                                                      link("z.md", kIn, 1, "abc"), link("z.md", kIn, 2),
                                                      link("z.md", kIn, 3)}));
}

TEST_F(ObsidianLinks, BothDirectionsSortByPathAndLine) {
  auto out = links("archive/K.md", kBoth, 3);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(records(out), (std::vector<SourceLinkV1>{link("w.md", kIn, 1), link("x.md", kOut, 1),
                                                      link("x.md", kIn, 7)}));
  EXPECT_FALSE(out->result.truncated);
}

TEST_F(ObsidianLinks, ABlockIdKeepsOnlyLinksToThatBlock) {
  auto out = links("archive/K.md", kIncoming, 500, "abc");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(records(out), (std::vector<SourceLinkV1>{link("z.md", kIn, 1, "abc")}));
}

TEST_F(ObsidianLinks, ANoteThatIsNotTextHasOnlyIncomingLinks) {
  ASSERT_TRUE(links("bin.md", kIncoming).ok());
  auto out = links("bin.md", kOutgoing);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "note could not be read as text");
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_tool_denied);
  EXPECT_EQ(out.error().error.logical_path, "bin.md");
}

TEST_F(ObsidianLinks, AMissingNoteIsRefusedByAdmission) { EXPECT_FALSE(links("gone.md", kIncoming).ok()); }

TEST(ObsidianLinkKey, IsTheLastComponentWithoutALowerCaseSuffix) {
  struct Row {
    std::string text, key;
  };
  for (const Row& row : {Row{"archive/B.md", "b"}, Row{"Projects/b", "b"}, Row{"B.MD", "b.md"}, Row{".md", ""},
                         Row{"md", "md"}, Row{"Été.md", "Été"}})
    EXPECT_EQ(note_link_key(row.text), row.key) << row.text;
}

TEST(ObsidianLinksDispatch, IsServedForVaultsOnly) {
  SourceToolCallV1 call;
  call.arguments = ObsidianLinksArgumentsV1{"a.md", std::nullopt, kBoth, 5};
  ToolSource folder;
  folder.tree.write("a.md", "[[a]]\n");
  auto out = dispatch_tool_call(folder.context(), call);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "obsidian.links is not served by this source's adapter");
  VaultSource vault;
  vault.tree.write("a.md", "[[a]]\n");
  EXPECT_TRUE(dispatch_tool_call(vault.context(), call).ok());
}

}  // namespace
}  // namespace orvel::source_client
