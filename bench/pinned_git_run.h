#pragma once

// What the benches of the Git tools share: a run's state for one pinned
// repository, and the best of several timed runs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/tools/git_pin.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::bench {

/// A run's state for one pinned Git repository, as a tool call borrows it.
struct PinnedGitRun {
  std::filesystem::path repo;
  source_client::CompiledAdapterPolicy policy =
      std::move(*source_client::compile_adapter_policy({}, plexa::source::SourceKindV1::git));
  source_client::OsFileSystem file_system;
  source_client::testing::FixedRandomSource random;
  source_client::ContinuationStore continuations;
  source_client::PinnedGitRevision pin;
  std::vector<std::string> evidence_ids;
  /// Most results one call returns.
  std::uint32_t max_results;

  PinnedGitRun(std::filesystem::path at, const source_client::PinOptions& options, std::uint32_t most_results)
      : repo(std::move(at)), max_results(most_results) {
    auto pinned = source_client::pin_git_revision(repo, policy, file_system, random, options);
    if (!pinned) {
      std::fprintf(stderr, "pin: %s\n", pinned.error().message().c_str());
      std::abort();
    }
    pin = std::move(pinned).value();
    for (int i = 0; i < 500; ++i) evidence_ids.push_back("ev-" + std::to_string(i));
  }

  source_client::ToolCallContext context(source_client::ReadLedger& ledger) {
    const source_client::ToolLimits limits{65536, 32 << 20, 25000, max_results};
    return {"src-1", "rev-1",       "call-1", repo,  policy, file_system,
            random,  ledger,        continuations,   {},     evidence_ids,
            limits,  &pin,          plexa::source::SourceKindV1::git};
  }
};

/// The best of `rounds` results of `once`, after one warming run.
template <class F>
double best_of(int rounds, F once) {
  once();
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < rounds; ++i) best = std::min(best, once());
  return best;
}

}  // namespace orvel::bench
