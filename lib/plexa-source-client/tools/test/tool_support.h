#pragma once

// What the tool tests share: a source in a temporary tree and the borrowed
// run state a call's context points into.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/toolkit.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"

namespace orvel::source_client::testing {

struct ToolSource {
  TempTree tree;
  CompiledAdapterPolicy policy = compiled();
  OsFileSystem file_system;
  FixedRandomSource random;
  ReadLedger read_ledger;
  ContinuationStore continuations;
  std::atomic<bool> cancelled{false};
  ToolLimits limits{256 * 1024, 32 << 20, 25'000, 100};
  std::vector<std::string> evidence_ids{"ev-1"};
  std::optional<PinnedGitRevision> pin;
  std::size_t lanes = 1;
  /// The root as a session holds it, when a test holds it.
  std::unique_ptr<HeldRoot> held;

  ToolCallContext context() {
    return {.source_id = "src-1",
            .revision_id = "rev-1",
            .call_id = "call-1",
            .root = tree.root(),
            .policy = policy,
            .file_system = file_system,
            .random_source = random,
            .read_ledger = read_ledger,
            .continuations = continuations,
            .cancelled = [this] { return cancelled.load(); },
            .evidence_ids = evidence_ids,
            .limits = limits,
            .pin = pin ? &*pin : nullptr,
            .kind = pin ? plexa::source::SourceKindV1::git : plexa::source::SourceKindV1::directory,
            .lanes = lanes,
            .held_root = held.get()};
  }
};

}  // namespace orvel::source_client::testing
