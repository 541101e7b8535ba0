#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tamsy/command.h"

namespace orvel {

/// The `tamsy` group: routes the command to its arm, gives `me` and
/// `verdict vote` a client acting as their `--as` handle, and returns the
/// arm's result unchanged.
boost::asio::awaitable<Status> run_tamsy(ApiClient client, cli::TamsyCommand command, bool json,
                                         Output& out);

/// The client with the command's `--as` handle, or with none when the flag
/// is absent.
ApiClient acting_as(ApiClient client, cli::ActAs act_as);

/// The sub-groups, each owning the client for its whole run. They put the
/// `--as` handle of their own verbs into it themselves.
boost::asio::awaitable<Status> run_quorum(ApiClient client, cli::QuorumCommand command, bool json,
                                          Output& out);
boost::asio::awaitable<Status> run_comment(ApiClient client, cli::CommentCommand command, bool json,
                                           Output& out);
/// Serves until stopped; its output is text only, so it takes no `--json`.
boost::asio::awaitable<Status> run_connect(std::optional<std::uint64_t> kb_map, ApiClient client,
                                           std::vector<std::string> sources, Output& out);

/// The identity, feed and verdict arms. `me` and `vote` receive the client
/// already acting as their handle; `feed` its cursor already checked.
boost::asio::awaitable<Status> run_me(ApiClient client, bool json, Output& out);
boost::asio::awaitable<Status> run_feed(ApiClient client, std::optional<std::string> cursor,
                                        cli::FeedSort sort, bool json, Output& out);
boost::asio::awaitable<Status> run_verdict_show(ApiClient client, std::string public_id, bool json,
                                                Output& out);
boost::asio::awaitable<Status> run_verdict_vote(ApiClient client, std::string public_id,
                                                cli::VerdictVoteDirection direction, bool json,
                                                Output& out);

}  // namespace orvel
