/*
 * Decides when a token is due for renewal, turns a stored credential into the token part of an
 * ensure outcome, and builds the label of a token minted on this machine. The label path runs from
 * mint_persona_token_as_parent through token_label_from_hostname, which uses an explicit label
 * first and otherwise calls host_name. host_name reads ORVEL_TEST_HOSTNAME or runs `hostname`.
 * renewal_due works on whole seconds and treats an unknown expiry, or a window too wide to count,
 * as due.
 */
#include "src/persona/ensure/tokens.h"

#include <limits>
#include <utility>

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// Only ASCII letters, digits, '-', '.' and '_' survive. Every other byte is dropped, including
// each byte of a multi-byte UTF-8 character, so "café" reduces to "caf".
bool kept_in_label(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::optional<std::string> host_name(const EnvPort& env) {
  // The variable is used only when it holds valid UTF-8. An invalid value falls through to running
  // `hostname`, as an unset one does.
  if (std::optional<std::string> set = env.var_os("ORVEL_TEST_HOSTNAME"); set && is_valid_utf8(*set)) {
    return set;
  }
  ProcessRequest request;
  request.argv = {"hostname"};
  request.stdin_mode = StdinMode::Null;
  request.stdout_mode = OutputMode::Capture;
  request.stderr_mode = OutputMode::Null;
  Result<ProcessOutput> ran = run_process(request);
  // A failed launch or a failing exit gives no host name, so the label falls back to the slug
  // alone. Output that is not UTF-8 is decoded lossily rather than refused.
  if (!ran || !ran->success()) return std::nullopt;
  return utf8_lossy(ran->out);
}

}  // namespace

bool renewal_due(std::uint64_t expires_at, std::uint64_t now, std::uint64_t renew_within_days) {
  constexpr std::uint64_t kDay = 86'400;
  // An expiry of 0 means unknown, which always counts as due.
  if (expires_at == 0) return true;
  // This guards the multiplication below against overflow. A window wider than max/86400 days
  // cannot be expressed in seconds, so it counts as due.
  if (renew_within_days > std::numeric_limits<std::uint64_t>::max() / kDay) return true;
  // An expiry already past leaves 0 seconds remaining, so an expired token is always due.
  std::uint64_t remaining = expires_at > now ? expires_at - now : 0;
  // Example: expires_at = now + 259200 with a window of 3 days gives 259200 <= 259200, so it is
  // due. With a window of 2 days it gives 259200 > 172800, so it is not due.
  return remaining <= renew_within_days * kDay;
}

EnsuredToken ensured_token_summary(const char* action, const Credential& credential) {
  return EnsuredToken{credential.token_id, credential.token_prefix, credential.access_token, action,
                      credential.access_expires_at};
}

std::string token_label_from_hostname(const std::optional<std::string>& label, std::string_view slug,
                                      const EnvPort& env) {
  if (label) {
    std::string_view trimmed = trim_white_space(*label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string reduced;
  if (std::optional<std::string> host = host_name(env)) {
    std::string_view name = trim_white_space(*host);
    // The name is cut at its first '.' (or kept whole when there is none) and then trimmed again.
    // For example, " box-1.lan\n" becomes "box-1".
    name = trim_white_space(name.substr(0, name.find('.')));
    for (char c : name) {
      if (kept_in_label(c)) reduced += c;
    }
  }
  // Example: slug "bot" with host "my box.local" reduces to "mybox", giving "bot@mybox". A host
  // made only of dropped characters gives "bot".
  if (reduced.empty()) return std::string(slug);
  return std::string(slug) + "@" + reduced;
}

boost::asio::awaitable<Result<MintedPersonaToken>> mint_persona_token_as_parent(
    const EnsureContext& context, PersonaRef persona) {
  // The label comes from the process environment, so ORVEL_TEST_HOSTNAME applies here too.
  std::string label = token_label_from_hostname(context.args.label, persona.slug, os_env());
  return mint_persona_token(context.client, std::move(persona),
                            machine_token_body(context.args.ttl_days, std::move(label)), "parent persona mint",
                            "the new token is stored nowhere; ");
}

}  // namespace orvel
