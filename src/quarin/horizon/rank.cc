#include "src/quarin/horizon/rank.h"

#include <utility>

#include "src/quarin/horizon/requests.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::HorizonCommand::Rank rank) {
  Json body = Json::object();
  body["rank"] = rank.n;
  return write_horizon(run, std::move(rank.id), std::move(body));
}

}  // namespace orvel::quarin
