#include "src/persona/persona_commands.h"

#include <utility>
#include <variant>

#include "lib/base/uuid.h"
#include "src/client/response.h"
#include "src/persona/ensure/lookup.h"
#include "src/persona_tokens/machine_tokens.h"
#include "src/program/agent_environment.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// The object member `key` when it is a string.
const std::string* string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// POSTs `body` to `path` and prints the reply on 200.
boost::asio::awaitable<Status> post_and_print(const ApiClient& client, RequestPath path, Json body,
                                              Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  co_return print_json_or_error(out, reply, 200);
}

}  // namespace

Result<std::string> client_operation_id_or_new(const std::optional<std::string>& given) {
  if (given) return *given;
  ORVEL_ASSIGN_OR_RETURN(std::string uuid, new_uuid_v7_text());
  return "orvel-" + uuid;
}

Json with_client_operation_id(Json body, std::string_view id) {
  if (body.is_object()) body["client_operation_id"] = id;
  return body;
}

boost::asio::awaitable<Status> persona_list(const ApiClient& client, Output& out) {
  RequestPath path{"api", "me", "personas"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(std::move(path)));
  co_return print_json_or_error(out, reply, 200);
}

boost::asio::awaitable<Status> persona_show(const ApiClient& client, cli::PersonaCommand::Show args,
                                            Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json personas, co_await list_personas(client));
  if (personas.is_array()) {
    for (const Json& persona : personas) {
      if (!persona.is_object()) continue;
      const std::string* id = string_member(persona, "id");
      if (id == nullptr || *id != args.persona_id) continue;
      // A persona without a string slug is no agent's own.
      const std::string* slug = string_member(persona, "slug");
      ORVEL_CO_TRY(require_operator(slug ? std::string_view(*slug) : std::string_view()));
      co_return print_json(out, persona);
    }
  }
  co_return persona_not_found_error(args.persona_id);
}

boost::asio::awaitable<Status> persona_verify(const ApiClient& client,
                                              cli::PersonaCommand::Verify args, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string id,
                            co_await persona_verb_target(client, std::move(args.persona)));
  // Paths are named before the co_await: g++ 12 miscompiles a braced list
  // of strings inside a co_await expression.
  RequestPath path{"api", "me", "personas", std::move(id), "email-verification", "verify"};
  Json body{{"token", std::move(args.token)}};
  co_return co_await post_and_print(client, std::move(path), std::move(body), out);
}

boost::asio::awaitable<Status> persona_unarchive(const ApiClient& client,
                                                 cli::PersonaCommand::Unarchive args, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string id,
                            co_await persona_verb_target(client, std::move(args.persona)));
  RequestPath path{"api", "me", "personas", std::move(id), "unarchive"};
  co_return co_await post_and_print(client, std::move(path), Json::object(), out);
}

boost::asio::awaitable<Status> persona_archive(const ApiClient& client,
                                               cli::PersonaCommand::Archive args, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string op, client_operation_id_or_new(args.client_operation_id));
  Json body = with_client_operation_id(Json::object(), op);
  RequestPath path{"api", "me", "personas", std::move(args.persona_id), "archive"};
  co_return co_await post_and_print(client, std::move(path), std::move(body), out);
}

boost::asio::awaitable<Result<Json>> persona_machine_tokens(const ApiClient& client,
                                                           std::string persona_id) {
  RequestPath path{"api", "me", "personas", std::move(persona_id), "machine-tokens"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(std::move(path)));
  if (reply.status != 200) co_return api_status_error(reply.status, reply.body);
  co_return std::move(reply.body);
}

boost::asio::awaitable<Status> persona_token(const ApiClient& client,
                                             cli::PersonaTokenCommand command, bool json,
                                             Output& out) {
  if (auto* revoke = std::get_if<cli::PersonaTokenCommand::Revoke>(&command.verb))
    co_return co_await revoke_machine_token(client, revoke->token_id, out);
  const auto& list = std::get<cli::PersonaTokenCommand::List>(command.verb);
  ORVEL_CO_ASSIGN_OR_RETURN(std::string slug, token_list_slug(list.slug));
  ORVEL_CO_ASSIGN_OR_RETURN(PersonaRef persona, co_await persona_id_by_slug(client, std::move(slug)));
  ORVEL_CO_TRY(require_operator(persona.slug));
  ORVEL_CO_ASSIGN_OR_RETURN(Json tokens, co_await persona_machine_tokens(client, persona.id));
  co_return print_token_list(out, tokens, json);
}

}  // namespace orvel
