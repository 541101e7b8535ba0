// The code-review group's one dispatch: each sub-group dispatches its verbs.

#include "src/tdrl/tdrl.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"

namespace orvel {

namespace {

// The command that shows what a write recorded, for a reply that could not
// be read at all; none for a write that no command shows, and for reads.
std::string shown_by(const cli::SettingsCommand& settings) {
  if (std::holds_alternative<cli::SettingsCommand::Set>(settings.verb)) return "orvel tdrl settings get";
  return {};
}

std::string shown_by(const cli::RepoCommand& repo) {
  using R = cli::RepoCommand;
  return std::visit(Overloaded{
                        [](const R::Create&) { return std::string("orvel tdrl repo list"); },
                        [](const R::Restore&) { return std::string("orvel tdrl repo list"); },
                        [](const R::Delete&) { return std::string("orvel tdrl repo pending-deletion"); },
                        [](const R::SetVisibility& c) {
                          return "orvel tdrl repo get-visibility " + shell_arguments({c.repo});
                        },
                        [](const R::SetAutoDeleteMergedBranches& c) {
                          return "orvel tdrl repo get-auto-delete-merged-branches " + shell_arguments({c.repo});
                        },
                        [](const auto&) { return std::string(); },
                    },
                    repo.verb);
}

std::string shown_by(const cli::DiffCommand& diff) {
  using D = cli::DiffCommand;
  return std::visit(Overloaded{
                        // The comments of the diff or commit it went on.
                        [](const D::Comment& c) {
                          const std::string on = c.diff     ? shell_option("--diff", *c.diff)
                                                 : c.commit ? shell_option("--commit", *c.commit)
                                                            : std::string();
                          if (on.empty()) return std::string();
                          return "orvel tdrl diff comments " + shell_arguments({c.repo}, on);
                        },
                        [](const auto& c) {
                          if constexpr (requires { c.name; } && !std::is_same_v<std::decay_t<decltype(c)>, D::Show>) {
                            return "orvel tdrl diff show " + shell_arguments({c.repo, c.name});
                          } else {
                            return std::string();
                          }
                        },
                    },
                    diff.verb);
}

std::string shown_by(const cli::ReleaseCommand& release) {
  return std::visit(
      [](const auto& c) {
        if constexpr (requires { c.version; } &&
                      !std::is_same_v<std::decay_t<decltype(c)>, cli::ReleaseCommand::Show>) {
          return "orvel tdrl release show " + shell_arguments({c.repo, c.version});
        } else {
          return std::string();
        }
      },
      release.verb);
}

boost::asio::awaitable<Status> run_verb(RunContext& run, cli::TindrelCommand command) {
  co_return co_await std::visit(
      Overloaded{
          [&](cli::SettingsCommand& c) { return run_tdrl_settings(run, std::move(c)); },
          [&](cli::RepoCommand& c) { return run_tdrl_repo(run, std::move(c)); },
          [&](cli::DiffCommand& c) { return run_tdrl_diff(run, std::move(c)); },
          [&](cli::ReleaseCommand& c) { return run_tdrl_release(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl(RunContext& run, cli::TindrelCommand command) {
  // A write whose reply could not be read was accepted all the same: the
  // warning says so, and where to see what it recorded.
  const std::string see = std::visit([](const auto& c) { return shown_by(c); }, command.verb);
  co_return end_unread_write(run.client, co_await run_verb(run, std::move(command)), see);
}

}  // namespace orvel
