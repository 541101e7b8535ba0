#include "src/tamsy/connect/kb_map.h"

#include <algorithm>
#include <span>
#include <utility>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"
#include "lib/plexa-source-client/runs/budget.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/runs/kb_map_memo.h"
#include "src/tamsy/connect/tool_message.h"

namespace orvel::tamsy {

namespace asio = boost::asio;
using namespace plexa::source;
using source_client::GrantedSource;

std::string kb_map_call_id(std::string_view job_id, std::string_view source_id) {
  // Both ids are hashed first, so that no choice of ids can make two pairs
  // meet in the outer message.
  Sha256 outer;
  outer.update(std::string_view("orvel.kb-map-call/v1\0", 21));
  outer.update(sha256(job_id));
  outer.update(sha256(source_id));
  const Sha256Digest digest = outer.finish();
  return "map-" + to_lower_hex(std::span(digest).first(16));
}

SourceErrorV1 kb_map_bound_error(std::string_view source_id, std::uint64_t needed, std::uint64_t bound) {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_budget_exhausted;
  error.message = "the knowledge-base map needs " + std::to_string(needed) + " bytes, more than this run's " +
                  std::to_string(bound) + "-byte bound for one message";
  error.source_id = std::string(source_id);
  return error;
}

std::uint64_t kb_map_bound(const ConnectSession& session, const SourceJobDispatchV1& dispatch) {
  return std::min({dispatch.tool_policy.budget.max_single_read_bytes, session.config.max_single_read_bytes_cap,
                   *session.kb_map, std::uint64_t{kMessageContentLimit}});
}

std::string kb_map_header(std::string_view source_id, std::string_view display_name) {
  return "Map of source " + std::string(source_id) + " (\"" + std::string(display_name) +
         "\"): the listing your first source.list of it would return. The source tools still serve anything it "
         "leaves out.\n";
}

Expected<void, source_client::ToolRefusal> authorize_kb_map_call(const source_client::RunAuthority& authority,
                                                                 const SourceJobDispatchV1& dispatch,
                                                                 const ConnectSession& session,
                                                                 const GrantedSource& source,
                                                                 const std::string& call_id) {
  SourceToolCallV1 call;
  call.call_id = call_id;
  call.source_id = source.source_id;
  call.revision_id = source.revision_id;
  call.arguments = SourceListArgumentsV1{std::nullopt, 1, 1};
  const source_client::BudgetLedger fresh =
      source_client::new_budget_ledger(source_client::capped_budget(dispatch.tool_policy.budget, session.config));
  auto allowed = source_client::authorize_tool_call(authority, call, fresh, session.clock->now());
  if (!allowed) return std::move(allowed).error();
  return {};
}

Expected<KbMapRecord, SourceErrorV1> bound_kb_map_message(std::string call_id, std::string source_id,
                                                          std::string_view header, std::string_view map,
                                                          std::uint64_t bound) {
  std::string text;
  text.reserve(header.size() + map.size());
  text.append(header);
  text.append(map);
  if (text.size() > bound) return kb_map_bound_error(source_id, text.size(), bound);
  return KbMapRecord{std::move(source_id), std::move(call_id), std::move(text)};
}

asio::awaitable<Expected<std::vector<KbMapRecord>, SourceErrorV1>> kb_map_records(
    std::shared_ptr<source_client::WorkerPool> pool, const ConnectSession& session,
    const SourceJobDispatchV1& dispatch, const source_client::RunAuthority& authority,
    const std::vector<GrantedSource>& sources) {
  const std::uint64_t bound = kb_map_bound(session, dispatch);
  std::vector<KbMapRecord> records;
  for (const GrantedSource& source : sources) {
    std::string call_id = kb_map_call_id(dispatch.job_id, source.source_id);
    if (auto allowed = authorize_kb_map_call(authority, dispatch, session, source, call_id); !allowed)
      co_return std::move(allowed).error().error;
    const std::string header = kb_map_header(source.source_id, source_display_name(session, source.source_id));
    if (header.size() > bound) co_return kb_map_bound_error(source.source_id, header.size(), bound);
    source_client::KbMapOutcome entries = co_await source_client::kb_map_entries(pool, source);
    if (!entries) co_return std::move(entries).error().error;
    auto map = source_client::render_kb_map(source.source_id, **entries, bound - header.size());
    if (!map) co_return std::move(map).error().error;
    auto record = bound_kb_map_message(std::move(call_id), source.source_id, header, *map, bound);
    if (!record) co_return std::move(record).error();
    records.push_back(std::move(record).value());
  }
  co_return records;
}

}  // namespace orvel::tamsy
