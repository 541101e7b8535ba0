/*
 * Works out which persona a `persona ensure` run acts on, and answers the questions the run asks
 * about it along the way. The slug comes from the positional argument, then ORVEL_AGENT, then the
 * harness kind. check_persona_slug must vet it before lock_persona_ensure turns it into a lock
 * file name under the config directory. list_personas is the single request for the account's
 * persona list, and both find_persona_by_slug and persona_verb_target read its array.
 * persona_email_policy and display_name_from_slug derive the fields of a new persona from the slug
 * and the account.
 */
#include "src/persona/ensure/lookup.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/json/lenient_member.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/config/config_dir.h"
#include "src/config/credential_store.h"
#include "src/program/agent_environment.h"

namespace orvel {

namespace {

// Each harness kind maps to a fixed slug string; an enum value outside the switch falls through to
// an empty string.
std::string harness_slug(cli::HarnessKind kind) {
  switch (kind) {
    case cli::HarnessKind::kClaude: return "claude-code";
    case cli::HarnessKind::kCodex: return "codex";
    case cli::HarnessKind::kOpencode: return "opencode";
  }
  return {};
}

}  // namespace

boost::asio::awaitable<Result<ApiResponse>> list_personas(const ApiClient& client) {
  RequestPath path = {"api", "me", "personas"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // A 200 reply is returned whatever its body holds, so each caller checks the body's shape
  // itself.
  if (response.status != 200) co_return api_status_error(response);
  co_return response;
}

Result<std::string> resolve_ensure_slug(const cli::PersonaEnsureArgs& args, const EnvPort& env,
                                        Output& err) {
  std::optional<std::string> agent;
  // An ORVEL_AGENT that is not valid UTF-8, or is blank once trimmed, counts as unset, so the
  // positional slug or the harness decides instead.
  if (std::optional<std::string> raw = env.var_os("ORVEL_AGENT"); raw && is_valid_utf8(*raw)) {
    std::string_view trimmed = trim_white_space(*raw);
    if (!trimmed.empty()) agent = std::string(trimmed);
  }
  if (args.slug) {
    const std::string& positional = *args.slug;
    // The positional slug is compared with the trimmed variable, so ORVEL_AGENT=" reviewer " and
    // slug "reviewer" match and no warning is written.
    if (agent && *agent == positional) return positional;
    // The warning is advice; a terminal that cannot take it does not stop the run.
    if (agent) {
      (void)err.write_line("warning: positional slug '" + positional + "' differs from ORVEL_AGENT '" + *agent +
                           "'; provisioning '" + positional + "' \xE2\x80\x94 this session acts as '" + *agent +
                           "'");
    } else {
      (void)err.write_line("warning: ORVEL_AGENT is unset; provisioning '" + positional +
                           "' but this session will not act as it until ORVEL_AGENT is set");
    }
    // The positional slug wins even when it differs from ORVEL_AGENT; only the warning records the
    // mismatch.
    return positional;
  }
  if (agent) return *agent;
  // The harness is consulted only when neither the positional slug nor ORVEL_AGENT gives a slug.
  if (args.harness) return harness_slug(*args.harness);
  return Error(
      "no persona slug: pass one positionally, set ORVEL_AGENT, or pass --harness "
      "<claude|codex|opencode> to derive it (identity comes from harness config, not an improvised "
      "export)");
}

Status check_persona_slug(std::string_view slug) {
  // Only a "/" and the two dot names are refused, since they would move the lock file out of the
  // locks folder; "a.b" and "..x" pass, "../x" does not.
  if (slug.find('/') == std::string_view::npos && slug != "." && slug != "..") return {};
  return Error("invalid persona slug '" + std::string(slug) +
               "': a slug may not contain \"/\" or be \".\" or \"..\"");
}

Status probe_credential_store(const cli::PersonaEnsureArgs& args, std::string_view slug) {
  // With --no-store nothing will be stored, so the store is not probed at all.
  if (args.no_store) return {};
  ORVEL_ASSIGN_OR_RETURN(StoreWritability writable, check_credential_store_writable(slug));
  // Only a locked store stops the run here; other writability results pass, and an error from the
  // probe itself propagates unchanged.
  if (writable == StoreWritability::Locked) return Error(missing_credential_error(CredentialGap::Locked, slug));
  return {};
}

Result<LockFile> lock_persona_ensure(std::string_view slug) {
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path base, config_dir("the Orvel lock dir"));
  std::filesystem::path dir = base / "locks";
  std::error_code ec;
  // create_directories does not fail when the folder already exists, so only a real failure to
  // make it stops the run.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::os(ec.value()).context("create lock dir " + dir.string());
  // The slug goes into the file name verbatim, which is why check_persona_slug has to have passed
  // first.
  std::filesystem::path path = dir / ("persona-" + std::string(slug));
  // The process umask narrows mode 0666 when the file is created.
  ORVEL_ASSIGN_OR_RETURN(LockFile file, LockFile::open(path, 0666).context("open lock " + path.string()));
  // The lock is taken only after the file is open; the returned LockFile carries it to the caller,
  // and closing that file releases it.
  ORVEL_TRY(file.lock().context("lock " + path.string()));
  return file;
}

boost::asio::awaitable<Result<std::optional<PersonaRow>>> find_persona_by_slug(const ApiClient& client,
                                                                              std::string slug) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse personas, co_await list_personas(client));
  const nlohmann::ordered_json& body = personas.body;
  // A list that is not an array is an error here, whereas persona_verb_target falls back on the
  // raw argument.
  if (!body.is_array()) co_return Error("unexpected /api/me/personas response: not an array");
  for (const nlohmann::ordered_json& element : body) {
    const std::string* found = json::string_member(element, "slug");
    // Elements whose slug is missing or not a string are skipped; the first exact, case-sensitive
    // match wins.
    if (found == nullptr || *found != slug) continue;
    // A missing id or email becomes an empty string, and the two flags record only whether the
    // timestamp members are set.
    co_return std::optional<PersonaRow>(PersonaRow{json::string_member_or(element, "id", ""), std::move(slug),
                                                   json::string_member_or(element, "email", ""),
                                                   json::member_is_set(element, "email_verified_at"),
                                                   json::member_is_set(element, "archived_at")});
  }
  co_return std::optional<PersonaRow>();
}

boost::asio::awaitable<Result<std::string>> persona_verb_target(const ApiClient& client,
                                                                std::string argument) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse personas, co_await list_personas(client));
  const nlohmann::ordered_json& body = personas.body;
  if (body.is_array()) {
    for (const nlohmann::ordered_json& element : body) {
      const std::string* slug = json::string_member(element, "slug");
      const std::string* id = json::string_member(element, "id");
      if (slug == nullptr || id == nullptr) continue;
      // The argument may name a persona by slug or by id; an element that lacks either string is
      // skipped.
      if (*slug != argument && *id != argument) continue;
      // The operator check runs on the matched persona's slug, so an id argument is judged by the
      // slug it belongs to.
      ORVEL_CO_TRY(require_operator(*slug));
      co_return *id;
    }
  }
  // When nothing matches, or the list is not an array, the check runs on the argument itself and
  // the argument is returned as the id.
  ORVEL_CO_TRY(require_operator(argument));
  co_return std::move(argument);
}

std::string persona_email_policy(std::string_view slug, const std::optional<std::string>& explicit_email,
                                 const std::optional<PersonaEmailConfig>& config,
                                 std::string_view account_email) {
  // An explicit address that is blank once trimmed falls through to the configured one.
  if (explicit_email) {
    std::string_view trimmed = trim_white_space(*explicit_email);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (config) {
    if (std::optional<std::string> configured = persona_email(*config, slug)) return *configured;
  }
  std::string_view account = trim_white_space(account_email);
  std::size_t at = account.find('@');
  if (at == std::string_view::npos) return std::string(account);
  std::string_view local = account.substr(0, at);
  // An address that already carries a sub-address is the persona's as it is.
  if (local.find('+') != std::string_view::npos) return std::string(account);
  return std::string(local) + "+" + std::string(slug) + std::string(account.substr(at));
}

std::string display_name_from_slug(std::string_view slug) {
  std::string name;
  std::size_t start = 0;
  // The loop runs once past the last hyphen so the final part is taken: "claude-code" gives
  // "Claude Code", "a--b" gives "A B" because empty parts are dropped, and "" gives "".
  while (start <= slug.size()) {
    std::size_t end = slug.find('-', start);
    if (end == std::string_view::npos) end = slug.size();
    std::string part(slug.substr(start, end - start));
    if (!part.empty()) {
      // Only an ASCII lowercase first letter is capitalised; any other first byte, including the
      // start of a UTF-8 sequence, is copied unchanged.
      if (part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 'a' + 'A');
      if (!name.empty()) name += ' ';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

Error vanished_after_race_error(std::string_view slug) {
  return Error("persona '" + std::string(slug) + "' vanished after slug-taken race");
}

Error vanished_before_verification_error(std::string_view slug) {
  return Error("persona '" + std::string(slug) + "' vanished before verification");
}

}  // namespace orvel
