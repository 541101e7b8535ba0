/*
 * Resolves which persona a token verb means and lists or revokes its machine tokens. A slug comes
 * from the argument or the agent environment and is matched against the full /api/me/personas
 * list. Token lists are read leniently, filling missing cells with defaults, while a missing
 * tokens array or a bad status is refused. Revoking sends one DELETE and reports revoked or
 * already revoked, as a line or a JSON record.
 */
#include "src/persona_tokens/machine_tokens.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/lenient_member.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/program/agent_environment.h"
#include "src/program/table.h"

namespace orvel {

namespace {

// Named here because the renderers' `json` flag hides the namespace.
using json::array_member;
using json::member_is_set;
using json::string_member;
using json::string_member_or;

}  // namespace

// Falls back when the member is an empty string as well as when string_member_or falls back, so an
// empty label shows as the dash and an empty persona_slug as user.
std::string json_str_field(const nlohmann::ordered_json& row, std::string_view name,
                           std::string_view fallback) {
  std::string value = string_member_or(row, name, fallback);
  return value.empty() ? std::string(fallback) : value;
}

// A given slug is trimmed and wins when not blank; a blank one falls through to agent_slug as if
// none were given.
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
  // Only 200 is accepted here; any other status, success or not, is an error.
  if (response->status != 200) co_return api_status_error(*response);
  if (!response->body.is_array())
    co_return Error("unexpected /api/me/personas response: not an array");
  // The first persona whose slug equals the requested one byte for byte wins, and its id defaults
  // to - when string_member_or finds none.
  for (const auto& persona : response->body) {
    const std::string* persona_slug = string_member(persona, "slug");
    if (!persona_slug || *persona_slug != slug) continue;
    co_return PersonaRef{string_member_or(persona, "id", "-"), std::move(slug)};
  }
  co_return persona_not_found_error(slug);
}

Status print_token_list(Output& out, const ApiResponse& reply, bool json) {
  const nlohmann::ordered_json* tokens = array_member(reply.body, "tokens");
  // Checked before the json branch, so a reply with no tokens array is refused in both formats.
  if (tokens == nullptr) return Error("unexpected token-list response: missing tokens array");
  if (json) return print_reply_member(out, reply, "tokens");
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : *tokens) {
    // Missing cells show -, while STATE is revoked whenever revoked_at is set, whatever else the
    // row holds.
    rows.push_back({
        string_member_or(row, "id", "-"),
        string_member_or(row, "token_prefix", "-"),
        json_str_field(row, "persona_slug", "user"),
        json_str_field(row, "label", "\u2014"),
        string_member_or(row, "expires_at", "-"),
        std::string(member_is_set(row, "revoked_at") ? "revoked" : "active"),
    });
  }
  return render_table(out, {"ID", "PREFIX", "PERSONA", "LABEL", "EXPIRES", "STATE"}, rows);
}

boost::asio::awaitable<Status> revoke_machine_token(const ApiClient& client, const std::string& token_id,
                                                    Output& out, bool json) {
  RequestPath path{"api", "me", "machine-tokens", token_id};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.delete_(std::move(path)));
  // Any success status is the token revoked, a 204 as much as a 200, and
  // whatever its body holds (a page, "queued"): only a reply that says so
  // tells that it already was.
  if (!is_success(response.status)) co_return api_status_error(response);
  // Only a status member of exactly already_revoked marks the token as already revoked; a missing
  // or other status reads as newly revoked.
  const bool already = string_member_or(response.body, "status", "") == "already_revoked";
  const std::string line = std::string(already ? "already revoked " : "revoked ") + token_id;
  const nlohmann::ordered_json record{{"status", already ? "already_revoked" : "revoked"}, {"id", token_id}};
  co_return print_outcome(out, json, line, record);
}

}  // namespace orvel
