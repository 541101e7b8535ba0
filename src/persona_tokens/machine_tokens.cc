#include "src/persona_tokens/machine_tokens.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/program/agent_environment.h"
#include "src/program/table.h"

namespace orvel {

namespace {

// A string member as it is (an empty one too), else `fallback`.
std::string string_or(const nlohmann::ordered_json& row, std::string_view name,
                      std::string_view fallback) {
  if (row.is_object()) {
    auto it = row.find(std::string(name));
    if (it != row.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

bool is_revoked(const nlohmann::ordered_json& row) {
  if (!row.is_object()) return false;
  auto it = row.find("revoked_at");
  return it != row.end() && !it->is_null();
}

}  // namespace

std::string json_str_field(const nlohmann::ordered_json& row, std::string_view name,
                           std::string_view fallback) {
  std::string value = string_or(row, name, fallback);
  return value.empty() ? std::string(fallback) : value;
}

Result<std::string> token_list_slug(const std::optional<std::string>& slug) {
  if (slug) {
    std::string_view given = trim_white_space(*slug);
    if (!given.empty()) return std::string(given);
  }
  // Already trimmed, and empty counts as unset.
  if (std::optional<std::string> agent = agent_slug()) return std::move(*agent);
  return Error("no persona slug: pass one positionally or set ORVEL_AGENT");
}

Error persona_not_found_error(std::string_view what) {
  return Error("persona not found: " + std::string(what));
}

boost::asio::awaitable<Result<PersonaRef>> persona_id_by_slug(const ApiClient& client,
                                                              std::string slug) {
  RequestPath path{"api", "me", "personas"};
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return api_status_error(response->status, response->body);
  if (!response->body.is_array())
    co_return Error("unexpected /api/me/personas response: not an array");
  for (const auto& persona : response->body) {
    if (!persona.is_object()) continue;
    auto it = persona.find("slug");
    if (it == persona.end() || !it->is_string() || it->get_ref<const std::string&>() != slug)
      continue;
    co_return PersonaRef{string_or(persona, "id", "-"), std::move(slug)};
  }
  co_return persona_not_found_error(slug);
}

Status print_token_list(Output& out, const nlohmann::ordered_json& body, bool json) {
  const nlohmann::ordered_json* tokens = nullptr;
  if (body.is_object()) {
    auto it = body.find("tokens");
    if (it != body.end() && it->is_array()) tokens = &*it;
  }
  if (tokens == nullptr) return Error("unexpected token-list response: missing tokens array");
  if (json) return print_json(out, *tokens);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : *tokens) {
    rows.push_back({
        string_or(row, "id", "-"),
        string_or(row, "token_prefix", "-"),
        json_str_field(row, "persona_slug", "user"),
        json_str_field(row, "label", "\u2014"),
        string_or(row, "expires_at", "-"),
        std::string(is_revoked(row) ? "revoked" : "active"),
    });
  }
  return render_table(out, {"ID", "PREFIX", "PERSONA", "LABEL", "EXPIRES", "STATE"}, rows);
}

boost::asio::awaitable<Status> revoke_machine_token(const ApiClient& client,
                                                    const std::string& token_id, Output& out) {
  RequestPath path{"api", "me", "machine-tokens", token_id};
  Result<ApiResponse> response = co_await client.delete_(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return api_status_error(response->status, response->body);
  const bool already = string_or(response->body, "status", "") == "already_revoked";
  const std::string line = std::string(already ? "already revoked " : "revoked ") + token_id + "\n";
  co_return out.write(line);
}

}  // namespace orvel
