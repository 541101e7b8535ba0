/*
 * Sets a horizon's rank through the shared write_horizon patch; the receipt checks rank as a whole
 * number in that horizon's list entry.
 */
#include "src/quarin/horizon/rank.h"

#include <utility>

#include "src/quarin/horizon/requests.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::HorizonCommand::Rank rank) {
  Json body = Json::object();
  body["rank"] = rank.n;
  WrittenMember ranked = listed_horizon_member(rank.id, "rank", MemberType::whole_number);
  return write_horizon(run, std::move(rank.id), std::move(body), {std::move(ranked)});
}

}  // namespace orvel::quarin
