#include "src/auth/git_credential/git_credential.h"

#include <chrono>
#include <utility>

#include "lib/base/utf8.h"
#include "src/auth/git_credential/renewal.h"
#include "src/config/credential_store.h"
#include "src/config/token.h"
#include "src/program/agent_environment.h"
#include "src/program/block_on.h"
#include "src/program/deployment.h"
#include "src/sys/stdin.h"

namespace orvel {

namespace {

constexpr std::string_view kDefaultUsername = "orvel";

std::uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool unsafe_for_git(std::string_view value) {
  return value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// Git reads one `key=value` per line: a line break in a value would let the
// value forge further keys.
Status check_answer_field(std::string_view field, std::string_view value) {
  if (unsafe_for_git(value)) {
    return Error(std::string(field) + " carries a newline or NUL and cannot be sent to Git");
  }
  return {};
}

Result<std::string> choose_password(const std::optional<std::string>& acting_persona) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> from_env, env_token());
  if (from_env) return std::move(*from_env);

  PersonaSlug slug;
  if (acting_persona) slug = *acting_persona;
  ORVEL_ASSIGN_OR_RETURN(Credential credential, resolve_stored_credential(slug));
  switch (decide_stored_credential(credential, now_seconds())) {
    case StoredCredentialAction::kAnswer:
      return std::move(credential.access_token);
    case StoredCredentialAction::kExpired:
      return expired_credential_error(acting_persona);
    case StoredCredentialAction::kRenew:
      break;
  }
  // The old token is never handed out instead: a store that cannot take the
  // successor would have Git push with a token that is about to stop working.
  ORVEL_ASSIGN_OR_RETURN(StoreWritability writable, check_credential_store_writable(slug));
  if (writable != StoreWritability::Writable) {
    return Error(missing_credential_error(CredentialGap::Locked, slug));
  }
  return block_on([&acting_persona, &credential] {
    return renew_git_credential(acting_persona, std::move(credential));
  });
}

Status answer(const std::optional<std::string>& acting_persona, const std::string& username, Output& out) {
  ORVEL_ASSIGN_OR_RETURN(std::string password, choose_password(acting_persona));
  ORVEL_TRY(check_answer_field("username", username));
  ORVEL_TRY(check_answer_field("password", password));
  return out.write_raw("username=" + username + "\npassword=" + password + "\n");
}

}  // namespace

CredentialRequest parse_credential_request(std::string_view text) {
  CredentialRequest request;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Git on Windows ends lines with CR LF, and some wrappers add one more CR.
    for (int i = 0; i < 2 && line.ends_with('\r'); ++i) line.remove_suffix(1);
    ++number;
    if (line.empty()) break;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (!request.malformed_line) request.malformed_line = number;
      continue;
    }
    std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    if (key == "protocol") {
      request.protocol = std::move(value);
    } else if (key == "host") {
      request.host = std::move(value);
    }
  }
  return request;
}

StoredCredentialAction decide_stored_credential(const Credential& credential, std::uint64_t now) {
  if (trim_white_space(credential.access_token).empty()) return StoredCredentialAction::kExpired;
  const std::uint64_t expires = credential.access_expires_at;
  if (expires == 0) return StoredCredentialAction::kRenew;
  if (expires <= now) return StoredCredentialAction::kExpired;
  if (expires - now > kGitCredentialRenewWindow) return StoredCredentialAction::kAnswer;
  return StoredCredentialAction::kRenew;
}

Error expired_credential_error(const std::optional<std::string>& acting_persona) {
  if (acting_persona) {
    return Error("no live credential for persona " + *acting_persona + "; run: orvel persona ensure");
  }
  return Error("the stored credential has expired; run `orvel auth login`");
}

Status run_git_credential(cli::GitCredentialCommand::Operation operation,
                          const std::optional<std::string>& acting_persona, Output& out) {
  ORVEL_ASSIGN_OR_RETURN(std::string input,
                         read_stdin().context("read the credential request from Git on stdin"));
  // Git offers and withdraws credentials it got from us; ours stay in our
  // own store, so there is nothing to keep or forget.
  if (operation != cli::GitCredentialCommand::Operation::kGet) return {};

  const std::string username = agent_slug().value_or(std::string(kDefaultUsername));
  const CredentialRequest request = parse_credential_request(input);
  const bool ours = request.protocol == "https" && request.host == kCodeReviewHost;
  std::optional<Error> malformed;
  if (request.malformed_line) {
    malformed = Error("malformed credential request: line " + std::to_string(*request.malformed_line) +
                      " carries no `=`");
  }
  if (!ours) {
    // Silence lets Git ask its next helper for a host that is not ours.
    if (malformed) return std::move(*malformed);
    return {};
  }

  Status answered = malformed ? Status(std::move(*malformed)) : answer(acting_persona, username, out);
  if (answered) return {};
  // For our host no other helper should be asked: its answer could only be
  // a stale or foreign credential.
  ORVEL_TRY(out.write_raw("quit=true\n"));
  return answered;
}

}  // namespace orvel
