#include "src/auth/git_credential/git_credential.h"

#include <chrono>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/utf8.h"
#include "src/auth/git_credential/renewal.h"
#include "src/config/credential_store.h"
#include "src/config/token.h"
#include "src/program/agent_environment.h"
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

boost::asio::awaitable<Result<std::string>> choose_password(std::optional<std::string> acting_persona) {
  using Answer = Result<std::string>;
  Result<std::optional<std::string>> from_env = env_token();
  if (!from_env) return async::ready(Answer(std::move(from_env).error()));
  if (*from_env) return async::ready(Answer(std::move(**from_env)));

  PersonaSlug slug;
  if (acting_persona) slug = *acting_persona;
  Result<Credential> credential = resolve_stored_credential(slug);
  if (!credential) return async::ready(Answer(std::move(credential).error()));
  switch (decide_stored_credential(*credential, now_seconds())) {
    case StoredCredentialAction::kAnswer:
      return async::ready(Answer(std::move(credential->access_token)));
    case StoredCredentialAction::kExpired:
      return async::ready(Answer(expired_credential_error(acting_persona)));
    case StoredCredentialAction::kRenew:
      break;
  }
  // The old token is never handed out instead: a store that cannot take the
  // successor would have Git push with a token that is about to stop working.
  Result<StoreWritability> writable = check_credential_store_writable(slug);
  if (!writable) return async::ready(Answer(std::move(writable).error()));
  if (*writable != StoreWritability::Writable) {
    return async::ready(Answer(Error(missing_credential_error(CredentialGap::Locked, slug))));
  }
  return renew_git_credential(std::move(acting_persona), std::move(*credential));
}

boost::asio::awaitable<Status> answer(RunContext& run, std::string username) {
  auto choosing = choose_password(run.persona);
  ORVEL_CO_ASSIGN_OR_RETURN(std::string password, co_await std::move(choosing));
  ORVEL_CO_TRY(check_answer_field("username", username));
  ORVEL_CO_TRY(check_answer_field("password", password));
  co_return run.out.write_raw("username=" + username + "\npassword=" + password + "\n");
}

// For our host no other helper should be asked: its answer could only be a
// stale or foreign credential.
boost::asio::awaitable<Status> answer_or_quit(RunContext& run, std::string username,
                                              std::optional<Error> malformed) {
  Status answered;
  if (malformed) {
    answered = std::move(*malformed);
  } else {
    auto answering = answer(run, std::move(username));
    answered = co_await std::move(answering);
  }
  if (answered) co_return Status{};
  ORVEL_CO_TRY(run.out.write_raw("quit=true\n"));
  co_return answered;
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

// Git's requests are a few short lines; the bound only keeps an endless
// standard input from filling memory.
constexpr std::size_t kMaxCredentialRequest = std::size_t{1} << 20;

boost::asio::awaitable<Status> run_git_credential(RunContext& run, cli::GitCredentialCommand command) {
  Result<std::string> input =
      read_stdin(kMaxCredentialRequest).context("read the credential request from Git on stdin");
  if (!input) return async::ready(Status(std::move(input).error()));
  // Git offers and withdraws credentials it got from us; ours stay in our
  // own store, so there is nothing to keep or forget.
  if (command.operation != cli::GitCredentialCommand::Operation::kGet) return async::ready(Status{});

  std::string username = agent_slug().value_or(std::string(kDefaultUsername));
  const CredentialRequest request = parse_credential_request(*input);
  const bool ours = request.protocol == "https" && request.host == kCodeReviewHost;
  std::optional<Error> malformed;
  if (request.malformed_line) {
    malformed = Error("malformed credential request: line " + std::to_string(*request.malformed_line) +
                      " carries no `=`");
  }
  if (!ours) {
    // Silence lets Git ask its next helper for a host that is not ours.
    if (malformed) return async::ready(Status(std::move(*malformed)));
    return async::ready(Status{});
  }
  return answer_or_quit(run, std::move(username), std::move(malformed));
}

}  // namespace orvel
