/*
 * Declares the code-review group's runners: run_tdrl for the whole parsed command, then one runner
 * for each sub-group and one for each of its verbs. Every runner takes the shared RunContext by
 * reference and its parsed record by value, and returns an awaitable Status for the caller to
 * co_await. A sub-group runner visits its command's verb and forwards it to the matching per-verb
 * runner, as run_tdrl_settings does for get and set. Before running the verb, run_tdrl works out
 * which command would show what a write recorded, then passes the verb's status and that command
 * to end_unread_write.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/tdrl/command.h"

namespace orvel {

/// The code-review group: hands the sub-group that was named to its runner.
boost::asio::awaitable<Status> run_tdrl(RunContext& run, cli::TindrelCommand command);

/// `tdrl settings` and its verbs: the account's branch-freshness notifications.
boost::asio::awaitable<Status> run_tdrl_settings(RunContext& run, cli::SettingsCommand command);
// Get carries no fields; it reads the settings back and shows them.
boost::asio::awaitable<Status> run_tdrl_settings_get(RunContext& run, cli::SettingsCommand::Get get);
// Set needs at least one of its two flags, otherwise it fails before sending anything.
boost::asio::awaitable<Status> run_tdrl_settings_set(RunContext& run, cli::SettingsCommand::Set set);

/// `tdrl repo` and its verbs.
boost::asio::awaitable<Status> run_tdrl_repo(RunContext& run, cli::RepoCommand command);
boost::asio::awaitable<Status> run_tdrl_repo_list(RunContext& run, cli::RepoCommand::List list);
boost::asio::awaitable<Status> run_tdrl_repo_pending_deletion(
    RunContext& run, cli::RepoCommand::PendingDeletion pending);
// If a create's reply cannot be read, it points to repo list.
boost::asio::awaitable<Status> run_tdrl_repo_create(RunContext& run, cli::RepoCommand::Create create);
// Delete stages the repository for deletion; if its reply cannot be read, it points to repo
// pending-deletion.
boost::asio::awaitable<Status> run_tdrl_repo_delete(RunContext& run, cli::RepoCommand::Delete del);
boost::asio::awaitable<Status> run_tdrl_repo_restore(RunContext& run, cli::RepoCommand::Restore restore);
boost::asio::awaitable<Status> run_tdrl_repo_get_visibility(RunContext& run,
                                                            cli::RepoCommand::GetVisibility get);
// If the reply cannot be read, it points to get-visibility for the same repository, shell-quoted.
boost::asio::awaitable<Status> run_tdrl_repo_set_visibility(RunContext& run,
                                                            cli::RepoCommand::SetVisibility set);
boost::asio::awaitable<Status> run_tdrl_repo_get_auto_delete_merged_branches(
    RunContext& run, cli::RepoCommand::GetAutoDeleteMergedBranches get);
boost::asio::awaitable<Status> run_tdrl_repo_set_auto_delete_merged_branches(
    RunContext& run, cli::RepoCommand::SetAutoDeleteMergedBranches set);
// Needs --expected-tip; the branch is deleted only if it is still at that tip.
boost::asio::awaitable<Status> run_tdrl_repo_reap_branch(RunContext& run, cli::RepoCommand::ReapBranch reap);

/// `tdrl diff` and its verbs.
boost::asio::awaitable<Status> run_tdrl_diff(RunContext& run, cli::DiffCommand command);
boost::asio::awaitable<Status> run_tdrl_diff_list(RunContext& run, cli::DiffCommand::List list);
boost::asio::awaitable<Status> run_tdrl_diff_ready(RunContext& run, cli::DiffCommand::Ready ready);
boost::asio::awaitable<Status> run_tdrl_diff_unready(RunContext& run, cli::DiffCommand::Unready unready);
boost::asio::awaitable<Status> run_tdrl_diff_merge(RunContext& run, cli::DiffCommand::Merge merge);
boost::asio::awaitable<Status> run_tdrl_diff_close(RunContext& run, cli::DiffCommand::Close close);
// Show is the only verb with a name that gets no diff show pointer for an unread reply.
boost::asio::awaitable<Status> run_tdrl_diff_show(RunContext& run, cli::DiffCommand::Show show);
boost::asio::awaitable<Status> run_tdrl_diff_update(RunContext& run, cli::DiffCommand::Update update);
// An unread reply points to diff comments for the --diff or --commit given; with neither, it
// points nowhere.
boost::asio::awaitable<Status> run_tdrl_diff_comment(RunContext& run, cli::DiffCommand::Comment comment);
boost::asio::awaitable<Status> run_tdrl_diff_comments(RunContext& run,
                                                      cli::DiffCommand::Comments comments);
boost::asio::awaitable<Status> run_tdrl_diff_grade(RunContext& run, cli::DiffCommand::Grade grade);

/// `tdrl release` and its verbs. Releases are always written as JSON,
/// whatever `--json` says.
boost::asio::awaitable<Status> run_tdrl_release(RunContext& run, cli::ReleaseCommand command);
boost::asio::awaitable<Status> run_tdrl_release_list(RunContext& run, cli::ReleaseCommand::List list);
boost::asio::awaitable<Status> run_tdrl_release_show(RunContext& run, cli::ReleaseCommand::Show show);
// Create takes the repository, --version and --target-sha; if its reply cannot be read, it points
// to release show for that version.
boost::asio::awaitable<Status> run_tdrl_release_create(RunContext& run,
                                                       cli::ReleaseCommand::Create create);
boost::asio::awaitable<Status> run_tdrl_release_upload(RunContext& run,
                                                       cli::ReleaseCommand::Upload upload);
boost::asio::awaitable<Status> run_tdrl_release_publish(RunContext& run,
                                                        cli::ReleaseCommand::Publish publish);

}  // namespace orvel
