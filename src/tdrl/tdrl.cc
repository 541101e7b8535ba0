#include "src/tdrl/tdrl.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/program/block_on.h"

namespace orvel {

Status run_tdrl(cli::TindrelCommand command, const std::optional<std::string>& acting_persona,
                bool json, Output& out) {
  ORVEL_ASSIGN_OR_RETURN(ApiClient client, ApiClient::load(acting_persona));
  // One runtime for the one sub-group named; the runner owns the client until it ends.
  return std::visit(
      Overloaded{
          [&](cli::SettingsCommand& c) {
            return block_on(run_settings(std::move(client), std::move(c), json, out));
          },
          [&](cli::RepoCommand& c) {
            return block_on(run_repo(std::move(client), std::move(c), json, out));
          },
          [&](cli::DiffCommand& c) {
            return block_on(run_diff(std::move(client), std::move(c), json, out));
          },
          [&](cli::ReleaseCommand& c) {
            return block_on(run_release(std::move(client), std::move(c), out));
          },
      },
      command.verb);
}

}  // namespace orvel
