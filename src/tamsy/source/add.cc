// `orvel tamsy source add`: registers a folder with the account, which
// learns its kind and adapter policy but never its path, then maps it on
// this machine.

#include <filesystem>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

constexpr std::string_view kSha256Prefix = "sha256:";

// The registration once the folder is known: POST, then the path map.
boost::asio::awaitable<Status> register_source(RunContext& run, nlohmann::ordered_json body,
                                               std::filesystem::path dir, source_client::SourceEntry entry) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await run.client->post(sources_path(), std::move(body)));
  if (response.status != 200) co_return tamsy_http_error(response.status, response.body, "source");
  ORVEL_CO_ASSIGN_OR_RETURN(SourceDto source, decode_source(response.body, "source"));
  ORVEL_CO_TRY(update_source_map(dir, [&](source_client::PathMap& map) {
    map.sources.insert_or_assign(source.id, std::move(entry));
    return true;
  }));
  co_return print_source_added(run.out, run.json, response.body);
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_source_add(RunContext& run, cli::SourceCommand::Add command) {
  // Read first: a map this client cannot use stops the command before the
  // account learns of a source this machine could never serve.
  Result<LocalSourceMap> local = load_source_map();
  if (!local) return async::ready<Status>(std::move(local).error());

  source_client::AdapterPolicy policy;
  policy.include = std::move(command.include);
  policy.exclude = std::move(command.exclude);
  Result<DetectedSource> detected =
      detect_source_kind(source_client::OsFileSystem(), command.path, command.kind, std::move(policy));
  if (!detected) return async::ready<Status>(std::move(detected).error());

  const std::string hash = source_client::adapter_policy_hash(detected->policy, detected->kind);
  nlohmann::ordered_json body;
  body["display_name"] = std::move(command.name);
  body["kind"] = json::enum_name(detected->kind);
  body["adapter_policy_hash"] = hash.substr(kSha256Prefix.size());
  source_client::SourceEntry entry{std::move(detected->root), detected->kind, std::move(detected->policy)};
  return register_source(run, std::move(body), std::move(local->dir), std::move(entry));
}

}  // namespace orvel
