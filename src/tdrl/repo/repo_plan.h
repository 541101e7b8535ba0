#pragma once

// How a `tdrl repo` verb runs: its requests in order, each answered by one
// status, then the last reply rendered. Every check that needs no service is
// made while the plan is built, so a refused command sends nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/program/output.h"
#include "src/tdrl/accepted_reply.h"

namespace orvel {

/// One request of a verb and the status that answers it.
struct RepoStep {
  std::function<boost::asio::awaitable<Result<ApiResponse>>(const ApiClient&)> send;
  /// The one status that answers a read; a change is answered by any success
  /// status (`is_success`), this one being the usual.
  std::uint16_t status;
  /// The request changes the repository: a later step that fails says the
  /// change was applied.
  bool changes = false;
};

struct RepoPlan {
  std::vector<RepoStep> steps;
  /// Renders the last reply.
  ReceiptView render;
  /// What a success status to a change that is the last step confirms
  /// ("acme/w was scheduled for deletion"), said when its reply cannot be
  /// shown.
  std::string accepted = {};
  /// The command that shows what a change did, named when reading it back
  /// after the change fails or when its reply cannot be shown.
  std::string check = {};
  /// What the receipt of a change that is the last step states.
  cli::Receipt receipt = cli::kNotAWrite;
  /// `--json`: the reply of a change that is the last step prints as it
  /// came, whatever it lacks.
  bool json = false;
};

RepoStep get_step(RequestPath path);
RepoStep post_step(RequestPath path, nlohmann::ordered_json body, std::uint16_t status);

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath internal_repos_path();
RequestPath repo_action_path(const std::pair<std::string, std::string>& repo, const char* action);

template <class V>
nlohmann::ordered_json one_key(const char* key, V value) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body[key] = value;
  return body;
}

/// GET of the repository settings, which the visibility and auto-delete verbs share.
Result<RepoStep> fetch_repo_settings(const std::string& repo);

/// A settings change is answered with no content, as a rule; the settings
/// are then read again, so what is shown is what the service holds.
Result<std::vector<RepoStep>> change_repo_settings(const std::string& repo,
                                                   nlohmann::ordered_json change);

using RepoRenderer = Status (*)(Output&, const ApiResponse&, bool);

ReceiptView render_with(RepoRenderer render, bool json);
/// The reply of a change as received (`print_accepted_reply`), its values
/// cut for a person without `--json`.
ReceiptView render_as_received(bool json);

/// Sends the plan's requests with the context's client and renders the last
/// reply; a refused plan completes at once.
boost::asio::awaitable<Status> run_repo_plan(RunContext& run, Result<RepoPlan> plan);

}  // namespace orvel
