#include "src/auth/whoami.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/auth/auth.h"
#include "src/client/response.h"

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

boost::asio::awaitable<Status> run_whoami(ApiClient client, bool no_agent_environment, bool json,
                                          Output& out) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  RequestPath path{"internal", "whoami"};
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status == 401)
    co_return Error(
        "Your Orvel credential is missing or expired; run `orvel auth login` or set ORVEL_TOKEN "
        "to a persona or API token.");
  if (response->status != 200) co_return api_status_error(response->status, response->body);
  if (json) co_return print_json(out, response->body);
  co_return out.write(render_whoami(response->body, no_agent_environment) + "\n");
}

}  // namespace orvel
