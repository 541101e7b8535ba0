#pragma once

// A run's share of a tool call, over a tree of a test's own: what the text
// tools' tests hand `dispatch_tool_call` and the tools.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-source-client/adapter_policy.h"
#include "lib/plexa-source-client/continuation.h"
#include "lib/plexa-source-client/pinned_revision.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/read_ledger.h"
#include "lib/plexa-source-client/ports/random_source.h"
#include "lib/plexa-source-client/test/walk_support.h"
#include "lib/plexa-source-client/tool_dispatch.h"

namespace orvel::source_client::testing {

class ToolRun {
 public:
  explicit ToolRun(std::filesystem::path root,
                   plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory)
      : root_(std::move(root)), kind_(kind), policy_(compiled({}, kind)) {
    evidence_ids = make_evidence_ids(500);
  }

  static std::vector<std::string> make_evidence_ids(std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back("ev" + std::to_string(i));
    return ids;
  }

  /// A context for the next call; it borrows this run.
  ToolCallContext context() {
    ToolCallContext c{"src-1",  "rev-1", "call-1", root_,  policy_,
                      fs_,      random_, ledger_,  continuations_,
                      [this] { return cancelled; }, evidence_ids, limits, pin ? &*pin : nullptr, kind_};
    return c;
  }

  ToolLimits limits{1 << 16, 1 << 20, 25000, 500};
  std::vector<std::string> evidence_ids;
  std::optional<PinnedGitRevision> pin;
  bool cancelled = false;

 private:
  std::filesystem::path root_;
  plexa::source::SourceKindV1 kind_;
  CompiledAdapterPolicy policy_;
  OsFileSystem fs_;
  OsRandomSource random_;
  ReadLedger ledger_;
  ContinuationStore continuations_;
};

}  // namespace orvel::source_client::testing
