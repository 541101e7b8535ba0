// `orvel auth set`: a token pasted or piped in, stored as the user's.

#include "src/auth/auth.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"
#include "src/config/base_url.h"
#include "src/config/config_dir.h"
#include "src/config/config_writer.h"
#include "src/config/credential_store.h"
#include "src/program/output.h"
#include "src/sys/stdin.h"
#include "src/sys/terminal.h"

namespace orvel {

namespace {

// A token, pasted or piped, is far shorter; an endless input ends here.
constexpr std::size_t kMaxTokenBytes = std::size_t{64} << 10;

std::string trim_line_ends(std::string text, bool leading) {
  auto is_end = [](char c) { return c == '\r' || c == '\n'; };
  while (!text.empty() && is_end(text.back())) text.pop_back();
  std::size_t start = 0;
  while (leading && start < text.size() && is_end(text[start])) ++start;
  return text.substr(start);
}

// One line from the terminal on standard input with echo off, after a
// prompt on standard error.
Result<std::string> read_hidden_token() {
  constexpr std::string_view kPrompt = "Paste token (input hidden): ";
  if (Status s = write_all(STDERR_FILENO, kPrompt); !s) return std::move(s).error().context("write secure prompt");
  Result<std::string> line = read_hidden_line(kPrompt, kMaxTokenBytes);
  // The user's Enter was not echoed.
  write_stderr("\n");
  if (!line) return std::move(line).error().context("read secret from terminal");
  std::string token = trim_line_ends(std::move(*line), false);
  // What came past the terminal's line buffer is gone: a token cut there
  // would be stored as if whole and fail only at its first use.
  if (token.size() >= kTerminalLineBytes)
    return Error("the terminal cut the token at 4,095 bytes; pass it with --stdin");
  return token;
}

Status set_user_token(const cli::AuthCommand::Set& set, Output& out) {
  std::string token;
  if (set.token && set.stdin) return Error("pass a token argument or --stdin, not both");
  if (set.token) {
    token = *set.token;
  } else if (set.stdin) {
    ORVEL_ASSIGN_OR_RETURN(std::string text, read_stdin(kMaxTokenBytes).context("read token from stdin"));
    token = trim_line_ends(std::move(text), true);
  } else if (!::isatty(STDIN_FILENO)) {
    return Error("missing token; use `orvel auth set --stdin` to avoid shell history");
  } else {
    ORVEL_ASSIGN_OR_RETURN(token, read_hidden_token());
  }
  if (trim_white_space(token).empty()) return Error("token must not be empty");

  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, config_path());
  ORVEL_ASSIGN_OR_RETURN(std::string auth_base_url, resolve_auth_base_url());
  // Before the store: a new credential beside an old token that cannot be
  // taken out would leave every command refusing the file, with the change
  // half made. A blank token in the file is harmless and left be.
  ORVEL_ASSIGN_OR_RETURN(PlaintextTokenRemoval removal, PlaintextTokenRemoval::prepare(path));
  Credential credential;
  credential.access_token = token;
  credential.auth_base_url = std::move(auth_base_url);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, store_credential(std::nullopt, credential));
  ORVEL_TRY(removal.apply());
  return out.write_line("stored token " + mask_token(token) + " in " +
                        describe_credential_store(backend));
}

}  // namespace

std::string mask_token(std::string_view token) {
  const std::size_t chars = char_count(token);
  if (chars < 7) return std::string(chars, '*');
  const std::size_t head = char_prefix_len(token, 2);
  const std::size_t tail_start = char_prefix_len(token, chars - 4);
  return std::string(token.substr(0, head)) + "..." + std::string(token.substr(tail_start));
}

boost::asio::awaitable<Status> run_auth_set(RunContext& run, cli::AuthCommand::Set set) {
  return async::ready(set_user_token(set, run.out));
}

}  // namespace orvel
