#include "lib/plexa-source-client/tools/tool_dispatch.h"

#include <gtest/gtest.h>

#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::ToolSource;

SourceToolCallV1 call_of(SourceToolArgumentsV1 arguments) {
  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.revision_id = "rev-1";
  call.arguments = std::move(arguments);
  return call;
}

TEST(DispatchToolCall, ACancelledRunIsRefusedBeforeAnyArgumentIsLookedAt) {
  ToolSource s;
  s.cancelled = true;
  for (std::size_t i = 0; i < kToolWireNames.size(); ++i) {
    SourceToolArgumentsV1 arguments;
    switch (static_cast<SourceToolNameV1>(i)) {
      case SourceToolNameV1::source_list: arguments = SourceListArgumentsV1{"../outside", 1, 1}; break;
      case SourceToolNameV1::source_search: arguments = SourceSearchArgumentsV1{}; break;
      case SourceToolNameV1::source_read: arguments = SourceReadArgumentsV1{"../outside", {}, {}}; break;
      case SourceToolNameV1::source_structure: arguments = SourceStructureArgumentsV1{}; break;
      case SourceToolNameV1::obsidian_links: arguments = ObsidianLinksArgumentsV1{}; break;
      case SourceToolNameV1::git_diff: arguments = GitDiffArgumentsV1{}; break;
      case SourceToolNameV1::git_history: arguments = GitHistoryArgumentsV1{}; break;
    }
    auto outcome = dispatch_tool_call(s.context(), call_of(arguments));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().error.message, "this run was cancelled") << kToolWireNames[i];
    EXPECT_EQ(outcome.error().error.code, SourceErrorCodeV1::source_client_disconnected);
  }
}

TEST(DispatchToolCall, ToolsTheAdapterDoesNotServeAreRefusedByName) {
  ToolSource s;
  const std::pair<SourceToolArgumentsV1, const char*> cases[] = {
      {ObsidianLinksArgumentsV1{"a.md", {}, SourceLinkDirectionV1::both, 1},
       "obsidian.links is not served by this source's adapter"},
      {GitDiffArgumentsV1{}, "git.diff is not served by this source's adapter"},
      {GitHistoryArgumentsV1{"a.md", 1}, "git.history is not served by this source's adapter"},
  };
  for (const auto& [arguments, message] : cases) {
    auto outcome = dispatch_tool_call(s.context(), call_of(arguments));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), (ToolRefusal{{SourceErrorCodeV1::source_tool_denied, message, "src-1", std::nullopt},
                                            std::nullopt}));
  }
}

TEST(MakeEvidenceRecord, AnIndexBeyondTheCallsEvidenceIdsIsRefusedAfterTheReadIsRecorded) {
  ToolSource s;
  s.evidence_ids = {"ev-a", "ev-b"};
  const ToolCallContext context = s.context();
  for (std::uint64_t i = 0; i < 3; ++i) {
    const ResolvedPath path{"f" + std::to_string(i), "f" + std::to_string(i), s.tree.root()};
    auto record = make_evidence_record(context, i, path, content_hash("x"), "x", 1, 1);
    if (i < 2) {
      ASSERT_TRUE(record.ok());
      EXPECT_EQ(record->evidence_id, s.evidence_ids[i]);
      EXPECT_EQ(record->revision_id, "rev-1");
      continue;
    }
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error(), (ToolRefusal{{SourceErrorCodeV1::source_budget_exhausted,
                                            "this call was authorized for fewer results than it produced", "src-1",
                                            std::nullopt},
                                           std::nullopt}));
  }
  s.read_ledger.with([](const auto& map) { EXPECT_EQ(map.size(), 3u) << "the third read is recorded all the same"; });
}

TEST(NotServedRefusal, ALongNameIsCutOnACharacterBoundary) {
  // The refusal rule of every tool message: a path-built text never splits
  // a character, whatever its length.
  ToolSource s;
  const std::string path = std::string(1021, 'a') + "\xe2\x82\xac";
  const ToolRefusal r = read_refusal(s.context(), {path, path, s.tree.root()}, "x: " + path);
  EXPECT_EQ(r.error.message, "x: " + std::string(1021, 'a'));
}

}  // namespace
}  // namespace orvel::source_client
