#include "src/quarin/horizon/rank.h"

#include <cstdint>
#include <utility>

#include "src/quarin/horizon/requests.h"

namespace orvel::quarin {

namespace {

Json horizon_order_body(std::int32_t n) {
  Json body = Json::object();
  body["rank"] = n;
  return body;
}

}  // namespace

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::HorizonCommand::Rank rank) {
  return write_horizon(run, std::move(rank.id), horizon_order_body(rank.n));
}

}  // namespace orvel::quarin
