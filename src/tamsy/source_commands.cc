#include "src/tamsy/source_commands.h"

#include <memory>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/sys/terminal.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

constexpr std::string_view kSha256Prefix = "sha256:";

RequestPath sources_path() { return {"v1", "tamsy", "sources"}; }

RequestPath source_path(std::string id) { return {"v1", "tamsy", "sources", std::move(id)}; }

// The source of `sources` that `typed` names: the one whose full id it is,
// else the one whose short id `source list` prints as it.
Result<const SourceDto*> match_source_id(const std::vector<SourceDto>& sources, std::string_view typed) {
  std::vector<const SourceDto*> matches;
  for (const SourceDto& source : sources) {
    if (source.id == typed) return &source;
    if (short_source_id(source.id) == typed) matches.push_back(&source);
  }
  if (matches.empty()) return source_not_found(typed);
  if (matches.size() == 1) return matches.front();
  std::string ids;
  for (const SourceDto* source : matches) ids += (ids.empty() ? "" : ", ") + source->id;
  return Error("\"" + std::string(typed) + "\" is the short id of " + std::to_string(matches.size()) +
               " sources: " + ids + ". Pass one of those full ids instead.");
}

// A printed short id never holds a "-" (it ends before the first one), so
// an id with one is full and goes straight to its request.
bool is_full_source_id(std::string_view typed) { return typed.find('-') != std::string_view::npos; }

// The full id of the source a short id names, from the account's list.
boost::asio::awaitable<Result<std::string>> full_source_id(const ApiClient& client, std::string typed) {
  Result<ApiResponse> response = co_await get_sources(client);
  if (!response) co_return std::move(response).error();
  Result<SourceListDto> list = decode_source_list(response->body, "sources");
  if (!list) co_return std::move(list).error();
  Result<const SourceDto*> source = match_source_id(list->sources, typed);
  if (!source) co_return std::move(source).error();
  // The id comes from the reply and becomes a path segment.
  if (Status s = check_path_segment((*source)->id); !s) co_return std::move(s).error();
  co_return (*source)->id;
}

// GET of one source by its id, short or full: 404 is the source's own text.
boost::asio::awaitable<Result<ApiResponse>> get_source(const ApiClient& client, const std::string& typed) {
  std::string id = typed;
  if (!is_full_source_id(typed)) {
    Result<std::string> full = co_await full_source_id(client, typed);
    if (!full) co_return std::move(full).error();
    id = std::move(full).value();
  }
  RequestPath path = source_path(std::move(id));
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response);
  if (response->status == 404) co_return source_not_found(typed);
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "source");
  co_return response;
}

// The registration once the folder is known: POST, then the path map.
boost::asio::awaitable<Status> register_source(ApiClient client, nlohmann::ordered_json body,
                                               std::filesystem::path dir, source_client::SourceEntry entry,
                                               bool json, Output& out) {
  Result<ApiResponse> response = co_await client.post(sources_path(), std::move(body));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "source");
  Result<SourceDto> source = decode_source(response->body, "source");
  if (!source) co_return std::move(source).error();
  Status saved = update_source_map(dir, [&](source_client::PathMap& map) {
    map.sources.insert_or_assign(source->id, std::move(entry));
    return true;
  });
  if (!saved) co_return saved;
  co_return print_source_added(out, json, response->body);
}

boost::asio::awaitable<Status> show_source(ApiClient client, std::string source_id, bool json, Output& out) {
  Result<ApiResponse> response = co_await get_source(client, source_id);
  if (!response) co_return std::move(response).error();
  if (json) co_return print_json(out, response->body);
  Result<SourceDto> source = decode_source(response->body, "payload");
  if (!source) co_return std::move(source).error();
  Result<LocalSourceMap> local = load_source_map();
  if (!local) co_return std::move(local).error();
  const LocalReadiness readiness = local_readiness(*local, source->id);
  co_return render_source_detail(out, {std::move(source).value(), readiness});
}

// What a removal owns.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct SourceRemoval {
  ApiClient client;
  cli::SourceCommand::Remove args;
};

boost::asio::awaitable<Status> remove_source(std::unique_ptr<SourceRemoval> removal, Output& out) {
  const ApiClient& client = removal->client;
  const cli::SourceCommand::Remove& args = removal->args;
  Result<ApiResponse> found = co_await get_source(client, args.source_id);
  if (!found) co_return std::move(found).error();
  Result<SourceDto> source = decode_source(found->body, "source");
  if (!source) co_return std::move(source).error();
  // The id Tamsy gave is what is deleted; checked like a typed one, before
  // the user is asked about a removal that could not be sent.
  if (Status s = check_path_segment(source->id); !s) co_return s;
  if (Status s = confirm_source_removal(*source, args.yes, os_terminal()); !s) co_return s;

  Result<ApiResponse> deleted = co_await client.delete_(source_path(source->id));
  if (!deleted) co_return std::move(deleted).error();
  if (deleted->status != 204) co_return tamsy_http_error(deleted->status, deleted->body, "source");

  Result<LocalSourceMap> local = load_source_map();
  if (!local) co_return std::move(local).error();
  // No entry here (another machine's source): the file stays as it is, and
  // no lock or directory is made for it.
  if (local->map.sources.contains(source->id)) {
    Status saved = update_source_map(local->dir, [&](source_client::PathMap& map) {
      return source_client::remove_path_map_source(map, source->id).has_value();
    });
    if (!saved) co_return saved;
  }
  co_return render_source_removed(out, *source);
}

}  // namespace

boost::asio::awaitable<Result<ApiResponse>> get_sources(const ApiClient& client) {
  Result<ApiResponse> response = co_await client.get(sources_path());
  if (!response) co_return std::move(response);
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "sources");
  co_return response;
}

boost::asio::awaitable<Result<AccountSources>> fetch_account_sources(const ApiClient& client) {
  Result<ApiResponse> response = co_await get_sources(client);
  if (!response) co_return std::move(response).error();
  Result<SourceListDto> list = decode_source_list(response->body, "sources");
  if (!list) co_return std::move(list).error();
  Result<LocalSourceMap> local = load_source_map();
  if (!local) co_return std::move(local).error();
  co_return AccountSources{std::move(list->sources), std::move(local).value()};
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_source_add(ApiClient client, cli::SourceCommand::Add args, bool json,
                                              Output& out) {
  // Read first: a map this client cannot use stops the command before the
  // account learns of a source this machine could never serve.
  Result<LocalSourceMap> local = load_source_map();
  if (!local) return async::ready<Status>(std::move(local).error());

  source_client::AdapterPolicy policy;
  policy.include = std::move(args.include);
  policy.exclude = std::move(args.exclude);
  Result<DetectedSource> detected =
      detect_source_kind(source_client::OsFileSystem(), args.path, args.kind, std::move(policy));
  if (!detected) return async::ready<Status>(std::move(detected).error());

  const std::string hash = source_client::adapter_policy_hash(detected->policy, detected->kind);
  nlohmann::ordered_json body;
  body["display_name"] = std::move(args.name);
  body["kind"] = json::enum_name(detected->kind);
  body["adapter_policy_hash"] = hash.substr(kSha256Prefix.size());
  source_client::SourceEntry entry{std::move(detected->root), detected->kind, std::move(detected->policy)};
  return register_source(std::move(client), std::move(body), std::move(local->dir), std::move(entry),
                         json, out);
}

boost::asio::awaitable<Status> run_source_list(ApiClient client, bool json, Output& out) {
  Result<ApiResponse> response = co_await get_sources(client);
  if (!response) co_return std::move(response).error();
  if (json) co_return print_json(out, response->body);
  Result<SourceListDto> list = decode_source_list(response->body, "payload");
  if (!list) co_return std::move(list).error();
  Result<LocalSourceMap> local = load_source_map();
  if (!local) co_return std::move(local).error();
  co_return render_source_list(out, pair_readiness(*local, std::move(list->sources)));
}

boost::asio::awaitable<Status> run_source_show(ApiClient client, std::string source_id, bool json,
                                               Output& out) {
  if (Status s = check_path_segment(source_id); !s) return async::ready(std::move(s));
  return show_source(std::move(client), std::move(source_id), json, out);
}

boost::asio::awaitable<Status> run_source_remove(ApiClient client, cli::SourceCommand::Remove args,
                                                 Output& out) {
  if (Status s = check_path_segment(args.source_id); !s) return async::ready(std::move(s));
  return remove_source(std::make_unique<SourceRemoval>(SourceRemoval{std::move(client), std::move(args)}), out);
}

boost::asio::awaitable<Status> run_status(ApiClient client, bool json, Output& out) {
  Result<AccountSources> account = co_await fetch_account_sources(client);
  if (!account) co_return std::move(account).error();
  std::vector<SourceReadiness> pairs = pair_readiness(account->local, std::move(account->sources));
  if (json) co_return print_json(out, source_json(pairs));
  co_return render_source_status(out, pairs);
}

}  // namespace orvel
