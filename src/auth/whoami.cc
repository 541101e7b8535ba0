#include "src/auth/whoami.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/auth/auth.h"
#include "src/client/response.h"
#include "src/program/agent_policy.h"

namespace orvel {

namespace {

// Members of another type count as missing: the reply is read, not trusted.
std::optional<std::string> string_member(const nlohmann::ordered_json& reply, const char* name) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string render_whoami(const nlohmann::ordered_json& reply, bool no_agent_environment) {
  const std::string username = string_member(reply, "username").value_or("unknown");
  const bool persona = string_member(reply, "actor_kind") == "persona";
  std::string text;
  if (persona) {
    text = "Acting as persona \"" + string_member(reply, "display_name").value_or("?") + "\" (" +
           string_member(reply, "persona_slug").value_or("?") + ") \u2014 owned by " + username +
           ".";
  } else if (no_agent_environment) {
    text = "Acting as USER " + username + " (no ORVEL_AGENT set).";
  } else {
    text = "Acting as user " + username + ".";
  }
  if (auto user_id = string_member(reply, "user_id")) text += "\nTindrel user id: " + *user_id;
  if (persona) {
    if (auto owner = string_member(reply, "sign_in_user_id"))
      text += "\nOwner sign-in user id: " + *owner;
  }
  return text;
}

boost::asio::awaitable<Status> run_whoami(RunContext& run, cli::Whoami) {
  // Read here rather than with the acting identity: the identity line tells
  // a person that nothing in the environment chose the identity.
  const bool no_agent_environment = !agent_slug() && std::getenv("ORVEL_TOKEN") == nullptr;
  // Named first: g++ 12 miscompiles a braced list of strings inside a
  // co_await expression.
  RequestPath path{"internal", "whoami"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await run.client->get(std::move(path)));
  if (response.status == 401)
    co_return Error(
        "Your Orvel credential is missing or expired; run `orvel auth login` or set ORVEL_TOKEN "
        "to a persona or API token.");
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  if (run.json) co_return print_json(run.out, response.body);
  co_return run.out.write(render_whoami(response.body, no_agent_environment) + "\n");
}

}  // namespace orvel
