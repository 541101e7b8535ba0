#include "lib/plexa-source-client/tools/source_structure.h"

#include <gtest/gtest.h>

#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::ToolSource;

ToolOutcome structure_of(ToolSource& source, std::string path) {
  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.arguments = SourceStructureArgumentsV1{std::move(path)};
  return dispatch_tool_call(source.context(), call);
}

TEST(SourceStructure, ReturnsTheFirstHeadingsWithTheFileHashAndLineRange) {
  ToolSource source;
  const std::string text = "# a\n## b ^id\n### c\n# d\n# e\nlast\n";
  source.tree.write("docs/plan.txt", text);
  source.limits.max_results = 2;
  auto out = structure_of(source, "docs//plan.txt");
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  const auto& outline = std::get<SourceOutlinePayloadV1>(out->result.payload).outline;
  EXPECT_EQ(outline, (std::vector<SourceOutlineNodeV1>{{"a", 1, {1, 1}, std::nullopt}, {"b", 2, {2, 2}, "id"}}));
  EXPECT_FALSE(out->result.truncated);
  EXPECT_EQ(out->result.logical_path, "docs/plan.txt");
  EXPECT_EQ(out->result.content_hash, content_hash(text));
  EXPECT_EQ(out->result.location, (SourceLocationV1{1, 6}));
  EXPECT_TRUE(out->evidence.empty());
  EXPECT_EQ(out->returned_bytes, 0u);
}

TEST(SourceStructure, AFileWithoutHeadingsGivesAnEmptyOutlineOverAllItsLines) {
  ToolSource source;
  source.tree.write("a.md", "one\ntwo\nthree");
  auto out = structure_of(source, "a.md");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(std::get<SourceOutlinePayloadV1>(out->result.payload).outline.empty());
  EXPECT_EQ(out->result.location, (SourceLocationV1{1, 3}));
}

TEST(SourceStructure, RefusesWhatIsNotReadableText) {
  ToolSource source;
  source.tree.write("bin.md", std::string("# a\0", 4));
  source.tree.write("latin1.md", "# \xe9t\xe9\n");
  source.tree.write("big.md", std::string(100, '#'));
  source.tree.write("notes/a.md", "# a\n");
  source.limits.readable_bound = 50;
  struct Row {
    std::string path, message;
  };
  for (const Row& row : {Row{"bin.md", "file is binary and can only be listed, not read"},
                         Row{"latin1.md", "file is not UTF-8 text"},
                         Row{"big.md", "file is larger than the readable bound"},
                         Row{"notes", "file could not be read"}}) {
    auto out = structure_of(source, row.path);
    ASSERT_FALSE(out.ok()) << row.path;
    EXPECT_EQ(out.error().error.message, row.message);
    EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_tool_denied);
    EXPECT_EQ(out.error().error.logical_path, row.path);
  }
}

}  // namespace
}  // namespace orvel::source_client
