// `tdrl diff merge`.

#include "src/tdrl/diff/diff_action.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl_diff_merge(RunContext& run, cli::DiffCommand::Merge merge) {
  // `--rebase-if-needed` turns the action into "rebase-merge". Each head guard enters the body
  // only when given, so a plain merge sends {}.
  return post_unattributed_diff_action(
      run, merge.repo, merge.name, merge.rebase_if_needed ? "rebase-merge" : "merge",
      merge_guards_body(merge.expected_head, merge.expected_target_head, merge.land_head));
}

}  // namespace orvel
