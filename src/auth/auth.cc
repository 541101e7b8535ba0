// The `auth` group: the verbs that run here without a runtime (status, set)
// and the routing of the others, each on a runtime of its own.

#include "src/auth/auth.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/utf8.h"
#include "src/auth/browser_auth.h"
#include "src/auth/git_cert.h"
#include "src/auth/git_credential/renewal.h"
#include "src/auth/git_ssh.h"
#include "src/auth/logout.h"
#include "src/auth/persona_tokens.h"
#include "src/config/base_url.h"
#include "src/config/config_dir.h"
#include "src/config/config_writer.h"
#include "src/config/credential_store.h"
#include "src/config/stored_config.h"
#include "src/program/block_on.h"
#include "src/sign_in/setup_git.h"
#include "src/sys/git_config.h"
#include "src/sys/stdin.h"

namespace orvel {

namespace {

// `write` may take fewer bytes than asked, so the loop repeats until the view is empty. An
// interrupted call is retried, and any other failure returns the OS error. This writes to the
// stderr descriptor directly, not through `Output`.
Status write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Trailing CR and LF are always stripped, and leading ones only when `leading` is set; spaces and
// tabs are kept. With leading, "\ntok\r\n" becomes "tok"; without it, "\ntok".
std::string trim_line_ends(std::string text, bool leading) {
  auto is_end = [](char c) { return c == '\r' || c == '\n'; };
  while (!text.empty() && is_end(text.back())) text.pop_back();
  std::size_t start = 0;
  while (leading && start < text.size() && is_end(text[start])) ++start;
  return text.substr(start);
}

// Reads up to and including the next line feed, byte by byte, so that no
// input past the line is taken from a terminal.
Result<std::string> read_line_fd(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    // End of input ends the line without a line feed, so a closed stream returns whatever was
    // read, possibly an empty string.
    if (n == 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Blocks the calling thread until the coroutine finishes, then hands back its Status.
Status run_delegated(boost::asio::awaitable<Status> future) { return block_on(std::move(future)); }

// Reads the credential of the default identity (no persona). An expiry of 0 is treated as unknown.
// The seconds left are clamped at zero: with expires_at 1000 and now 1300 it prints 0s instead of
// wrapping the unsigned subtraction.
Status show_auth_status(Output& out) {
  ORVEL_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(std::nullopt));
  if (const auto* gap = std::get_if<CredentialGap>(&loaded))
    return Error(missing_credential_error(*gap, std::nullopt));
  const std::uint64_t expires_at = std::get<Credential>(loaded).access_expires_at;
  if (expires_at == 0) return out.write("authenticated; access token expiry unknown\n");
  const std::uint64_t now = unix_now();
  const std::uint64_t left = expires_at > now ? expires_at - now : 0;
  return out.write("authenticated; access token expires in " + std::to_string(left) + "s\n");
}

// Takes the plaintext token out of the configuration file, now that the
// credential store holds one; a blank token there is harmless and left be.
Status drop_plaintext_token(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config, load_stored_config(path));
  if (!config.token || trim_white_space(*config.token).empty()) return {};
  config.token.reset();
  return save_stored_config(path, config);
}

// A token comes from exactly one source: the argument, stdin with `--stdin`, or a hidden prompt,
// which is used only when stdin is a terminal. A whitespace-only token is rejected, but the stored
// token keeps its inner and outer spaces. It is stored before the plaintext copy is dropped, so a
// failed store leaves the file untouched.
Status set_user_token(const cli::AuthCommand::Set& set, Output& out) {
  std::string token;
  if (set.token && set.stdin) return Error("pass a token argument or --stdin, not both");
  if (set.token) {
    token = *set.token;
  } else if (set.stdin) {
    ORVEL_ASSIGN_OR_RETURN(std::string text, read_stdin().context("read token from stdin"));
    token = trim_line_ends(std::move(text), true);
  } else if (!::isatty(STDIN_FILENO)) {
    return Error("missing token; use `orvel auth set --stdin` to avoid shell history");
  } else {
    ORVEL_ASSIGN_OR_RETURN(token, read_hidden_token());
  }
  if (trim_white_space(token).empty()) return Error("token must not be empty");

  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, config_path());
  ORVEL_ASSIGN_OR_RETURN(std::string auth_base_url, resolve_auth_base_url());
  Credential credential;
  credential.access_token = token;
  credential.auth_base_url = std::move(auth_base_url);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, store_credential(std::nullopt, credential));
  ORVEL_TRY(drop_plaintext_token(path));
  return out.write("stored token " + mask_token(token) + " in " +
                   describe_credential_store(backend) + "\n");
}

}  // namespace

// Counts characters, not bytes. Under 7 characters the result is that many stars. Otherwise the
// first 2 and last 4 characters are kept around "...", cut at the byte offsets `char_prefix_len`
// returns; "abcdefgh" becomes "ab...efgh".
std::string mask_token(std::string_view token) {
  const std::size_t chars = char_count(token);
  if (chars < 7) return std::string(chars, '*');
  const std::size_t head = char_prefix_len(token, 2);
  const std::size_t tail_start = char_prefix_len(token, chars - 4);
  return std::string(token.substr(0, head)) + "..." + std::string(token.substr(tail_start));
}

// The prompt goes to stderr, so stdout stays free for output. If the terminal settings cannot be
// read, the token is read with echo unchanged. TCSAFLUSH drops input typed before the switch. The
// saved settings are restored before a read error is returned, so the terminal is never left
// without echo.
Result<std::string> read_hidden_token() {
  if (Status s = write_stderr("Paste token (input hidden): "); !s)
    return std::move(s).error().context("write secure prompt");
  termios saved{};
  const bool have_saved = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_saved) {
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  }
  Result<std::string> line = read_line_fd(STDIN_FILENO);
  // The user's Enter was not echoed.
  (void)write_stderr("\n");
  if (have_saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line) return std::move(line).error().context("read secret from terminal");
  return trim_line_ends(std::move(*line), false);
}

// Verbs needing the network run their coroutine through `run_delegated`, while `status`, `set` and
// `setup-git` run directly. `renew` and `refresh` share one path. Only `tokens` reads `json`, and
// `acting_persona` reaches only the client-building verbs and `git-ssh`.
Status run_auth(cli::AuthCommand command, const std::optional<std::string>& acting_persona,
                bool json, Output& out) {
  using A = cli::AuthCommand;
  return std::visit(
      Overloaded{
          [&](A::Login& c) { return run_delegated(browser_login(out, c.debug)); },
          [&](A::Status&) { return show_auth_status(out); },
          [&](A::Renew&) { return run_delegated(run_auth_renew(out)); },
          [&](A::Refresh&) { return run_delegated(run_auth_renew(out)); },
          [&](A::Logout& c) { return run_delegated(logout(out, c.revoke, c.debug)); },
          [&](A::Set& c) { return set_user_token(c, out); },
          [&](A::Tokens&) -> Status {
            // The client comes first, so that a missing credential is told
            // before any runtime exists.
            ORVEL_ASSIGN_OR_RETURN(ApiClient client, ApiClient::load(acting_persona));
            return run_delegated(list_machine_tokens(std::move(client), out, json));
          },
          [&](A::RevokeToken& c) -> Status {
            ORVEL_ASSIGN_OR_RETURN(ApiClient client, ApiClient::load(acting_persona));
            return run_delegated(revoke_token(std::move(client), std::move(c.token_id), out));
          },
          [&](cli::GitCertArgs& c) -> Status {
            // Built before any file is touched: no credential, no new key.
            ORVEL_ASSIGN_OR_RETURN(ApiClient client, ApiClient::load(acting_persona));
            return run_delegated(run_git_cert(std::move(client), std::move(c), out));
          },
          [&](A::SetupGit& c) -> Status {
            // The sentence is the whole output; it has no JSON form.
            ORVEL_ASSIGN_OR_RETURN(GitCredentialHelperOutcome outcome,
                                   setup_git_credential_helper(os_git_config(), c.unset));
            // With `unset` the helper is removed from git's configuration instead of set. Either
            // way the outcome is reported as one sentence.
            return out.write(git_credential_helper_message(outcome) + "\n");
          },
          [&](cli::GitSshArgs& c) { return run_git_ssh(c, acting_persona); },
      },
      command.verb);
}

}  // namespace orvel
