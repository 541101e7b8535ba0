// `tdrl repo`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// Each verb alternative is routed to its own run_tdrl_repo_* function; the command is held by
// value, so all but List are moved into their callee.
boost::asio::awaitable<Status> run_tdrl_repo(RunContext& run, cli::RepoCommand command) {
  using R = cli::RepoCommand;
  // All the lambdas return the same awaitable type; the chosen one is awaited here, and its Status
  // is returned unchanged.
  co_return co_await std::visit(
      Overloaded{
          [&](R::List& c) { return run_tdrl_repo_list(run, c); },
          [&](R::PendingDeletion& c) { return run_tdrl_repo_pending_deletion(run, std::move(c)); },
          [&](R::Create& c) { return run_tdrl_repo_create(run, std::move(c)); },
          [&](R::Delete& c) { return run_tdrl_repo_delete(run, std::move(c)); },
          [&](R::Restore& c) { return run_tdrl_repo_restore(run, std::move(c)); },
          [&](R::GetVisibility& c) { return run_tdrl_repo_get_visibility(run, std::move(c)); },
          [&](R::SetVisibility& c) { return run_tdrl_repo_set_visibility(run, std::move(c)); },
          [&](R::GetAutoDeleteMergedBranches& c) {
            // Moves the verb into the callee, which takes it by value.
            return run_tdrl_repo_get_auto_delete_merged_branches(run, std::move(c));
          },
          [&](R::SetAutoDeleteMergedBranches& c) {
            // Same routing as the getter: the verb is moved into the setter's function.
            return run_tdrl_repo_set_auto_delete_merged_branches(run, std::move(c));
          },
          [&](R::ReapBranch& c) { return run_tdrl_repo_reap_branch(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
