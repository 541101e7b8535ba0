#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/run_state.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/conversation.h"

/// The knowledge-base map messages of a job's first turn: each map answers
/// a pseudo source.list call of its own, so the reviewer starts as if it had
/// already listed the source. Besides the map itself, a message needs the
/// pseudo call's id, its authorization and the run's bound for one message.
namespace orvel::tamsy {

/// "map-" and 32 lowercase hexadecimal digits, a function of the job and
/// the source alone: stable across runs of the command, and different for
/// each source of a job.
std::string kb_map_call_id(std::string_view job_id, std::string_view source_id);

/// `source_budget_exhausted`: "the knowledge-base map needs {needed} bytes,
/// more than this run's {bound}-byte bound for one message".
plexa::source::SourceErrorV1 kb_map_bound_error(std::string_view source_id, std::uint64_t needed,
                                                std::uint64_t bound);

/// The most bytes one map message of this job may take: the smallest of the
/// dispatch's single-read limit, the client's cap on it, the `--kb-map`
/// budget (which the session must have) and the bound of any message's
/// content.
std::uint64_t kb_map_bound(const ConnectSession& session, const plexa::source::SourceJobDispatchV1& dispatch);

/// The line that introduces the map of a source, line feed included.
std::string kb_map_header(std::string_view source_id, std::string_view display_name);

/// The pseudo call (source.list, no prefix, depth 1, limit 1) checked like
/// any call of the run, against a fresh ledger: the map is what the
/// reviewer could have asked for, and it is never charged.
Expected<void, source_client::ToolRefusal> authorize_kb_map_call(const source_client::RunAuthority& authority,
                                                                 const plexa::source::SourceJobDispatchV1& dispatch,
                                                                 const ConnectSession& session,
                                                                 const source_client::GrantedSource& source,
                                                                 const std::string& call_id);

/// The header followed by the map, or the bound error when that is longer
/// than `bound`.
Expected<KbMapRecord, plexa::source::SourceErrorV1> bound_kb_map_message(std::string call_id, std::string source_id,
                                                                         std::string_view header,
                                                                         std::string_view map, std::uint64_t bound);

/// The map phase of a job: one record per granted source, in order, or the
/// error that ends the job.
boost::asio::awaitable<Expected<std::vector<KbMapRecord>, plexa::source::SourceErrorV1>> kb_map_records(
    std::shared_ptr<source_client::WorkerPool> pool, const ConnectSession& session,
    const plexa::source::SourceJobDispatchV1& dispatch, const source_client::RunAuthority& authority,
    const std::vector<source_client::GrantedSource>& sources);

}  // namespace orvel::tamsy
