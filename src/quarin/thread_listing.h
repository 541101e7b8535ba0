#pragma once

// The board's thread listing that `orvel quarin ls` reads: one page, every
// page, or the threads waiting on the caller. The board filters and orders;
// the client checks each page before it trusts it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"

namespace orvel::quarin {

/// The filters of a thread listing, each sent to the board as typed.
struct ThreadFilters {
  std::vector<std::string> tag;
  std::optional<std::string> state, stage, thread_type, lane, workstream, owner, q, since;
  bool mine = false;
  bool unsettled = false;
};

/// Appends the filters' query pairs in the board's order: state, stage,
/// type, lane, workstream, owner, q, one tag per tag, mine, unsettled, since.
void thread_list_query(const ThreadFilters& filters, QueryPairs& pairs);

/// Lists threads (`filters`) or, without filters, the threads waiting on the
/// caller, and prints the page or the merged `--all` result once complete.
boost::asio::awaitable<Status> list_threads(RunContext& run, std::optional<ThreadFilters> filters,
                                            std::optional<std::string> cursor, std::optional<std::uint16_t> limit,
                                            bool all);

}  // namespace orvel::quarin
