#include "src/auth/whoami.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/json/lenient_member.h"
#include "src/auth/auth.h"
#include "src/client/response.h"
#include "src/program/agent_environment.h"

namespace orvel {

std::string render_whoami(const nlohmann::ordered_json& reply, bool no_agent_environment) {
  // Members of another type count as missing: the reply is read, not trusted.
  const std::string username = one_line(json::string_member_or(reply, "username", "unknown"));
  const bool persona = json::string_member_or(reply, "actor_kind", "") == "persona";
  std::string text;
  if (persona) {
    text = "Acting as persona \"" + one_line(json::string_member_or(reply, "display_name", "?")) + "\" (" +
           one_line(json::string_member_or(reply, "persona_slug", "?")) + ") \u2014 owned by " + username + ".";
  } else if (no_agent_environment) {
    text = "Acting as USER " + username + " (no ORVEL_AGENT set).";
  } else {
    text = "Acting as user " + username + ".";
  }
  if (const std::string* user_id = json::string_member(reply, "user_id")) text += "\nTindrel user id: " + one_line(*user_id);
  if (persona) {
    if (const std::string* owner = json::string_member(reply, "sign_in_user_id"))
      text += "\nOwner sign-in user id: " + one_line(*owner);
  }
  return text;
}

boost::asio::awaitable<Status> run_whoami(RunContext& run, cli::Whoami) {
  // Read here rather than with the acting identity: the identity line tells
  // a person that nothing in the environment chose the identity.
  const bool no_agent_environment = !agent_slug() && !token_in_force();
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  RequestPath path{"internal", "whoami"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await run.client->get(std::move(path)));
  if (response.status == 401)
    co_return Error(
        "Your Orvel credential is missing or expired; run `orvel auth login` or set ORVEL_TOKEN "
        "to a persona or API token.");
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  if (run.json) co_return print_reply(run.out, response);
  co_return run.out.write(render_whoami(response.body, no_agent_environment) + "\n");
}

}  // namespace orvel
