#include "src/tamsy/account_sources.h"

#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/line_text.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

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
  for (const SourceDto* source : matches) ids += (ids.empty() ? "" : ", ") + cut_line(source->id);
  return Error("\"" + std::string(typed) + "\" is the short id of " + std::to_string(matches.size()) +
               " sources: " + ids + ". Pass one of those full ids instead.");
}

// A printed short id never holds a "-" (it ends before the first one), so
// an id with one is full and goes straight to its request.
bool is_full_source_id(std::string_view typed) { return typed.find('-') != std::string_view::npos; }

// The full id of the source a short id names, from the account's list.
boost::asio::awaitable<Result<std::string>> full_source_id(const ApiClient& client, std::string typed) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await get_sources(client));
  ORVEL_CO_ASSIGN_OR_RETURN(SourceListDto list, decode_source_list(response.body, "sources"));
  ORVEL_CO_ASSIGN_OR_RETURN(const SourceDto* source, match_source_id(list.sources, typed));
  // The id comes from the reply and becomes a path segment.
  ORVEL_CO_TRY(check_path_segment(source->id));
  co_return source->id;
}

}  // namespace

RequestPath sources_path() { return {"v1", "tamsy", "sources"}; }

RequestPath source_path(std::string id) { return {"v1", "tamsy", "sources", std::move(id)}; }

boost::asio::awaitable<Result<ApiResponse>> get_sources(const ApiClient& client) {
  Result<ApiResponse> response = co_await client.get(sources_path());
  if (!response) co_return std::move(response);
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "sources");
  co_return response;
}

Result<AccountSources> account_sources_from(Result<ApiResponse> response) {
  if (!response) return std::move(response).error();
  Result<SourceListDto> list = decode_source_list(response->body, "sources");
  if (!list) return std::move(list).error();
  Result<LocalSourceMap> local = load_source_map();
  if (!local) return std::move(local).error();
  return AccountSources{std::move(list->sources), std::move(local).value()};
}

boost::asio::awaitable<Result<AccountSources>> fetch_account_sources(const ApiClient& client) {
  co_return account_sources_from(co_await get_sources(client));
}

boost::asio::awaitable<Result<ApiResponse>> get_source(const ApiClient& client, const std::string& typed) {
  std::string id = typed;
  if (!is_full_source_id(typed)) {
    ORVEL_CO_ASSIGN_OR_RETURN(std::string full, co_await full_source_id(client, typed));
    id = std::move(full);
  }
  RequestPath path = source_path(std::move(id));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  if (response.status == 404) co_return source_not_found(typed);
  if (response.status != 200) co_return tamsy_http_error(response.status, response.body, "source");
  co_return std::move(response);
}

}  // namespace orvel
