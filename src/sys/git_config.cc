#include "src/sys/git_config.h"

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

std::string backquoted(std::string_view cmdline) { return "`" + std::string(cmdline) + "`"; }

// "`git config …` failed: exit status 1", or, for a Git the terminal
// stopped for using it from outside its group, "`git config …` was ended by
// signal SIGKILL after the terminal stopped it with SIGTTIN", as every
// helper the terminal stops is named.
std::string failure(std::string_view cmdline, const ProcessOutput& out) {
  if (out.stopped_by) return backquoted(cmdline) + " was ended by " + out.ending();
  if (out.signal) return backquoted(cmdline) + " failed: terminated by a signal";
  return backquoted(cmdline) + " failed: exit status " + std::to_string(out.exit_code.value_or(-1));
}

Result<ProcessOutput> run_git(const ProcessRequest& proc, std::string_view cmdline) {
  Result<ProcessOutput> out = run_process(proc);
  if (!out) return std::move(out).error().context("run " + backquoted(cmdline));
  return out;
}

}  // namespace

std::string git_command_line(const std::vector<std::string>& args) {
  std::string line = "git";
  for (const std::string& arg : args) {
    line += ' ';
    if (arg.empty() || contains_white_space(arg))
      line += "'" + arg + "'";
    else
      line += arg;
  }
  return line;
}

Status run_git_config(const std::vector<std::string>& args, std::atomic<bool>* succeeded) {
  const std::string cmdline = git_command_line(args);
  ProcessRequest proc;
  proc.argv = {"git"};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  // Outside the terminal's group: its Ctrl-C reaches orvel alone, which lets
  // the write finish rather than cut it between taking the lock and arming
  // its removal. Git's messages are quoted under the failure, since from
  // outside the foreground it may not write to the terminal.
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  proc.finish_at_ending = true;
  proc.succeeded = succeeded;
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_git(proc, cmdline));
  if (out.success()) return {};
  return Error::quoting(failure(cmdline, out), out.err);
}

GitConfigValues global_git_config_entries(const std::vector<std::string_view>& pieces,
                                          std::string_view key) {
  GitConfigValues values;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i] != "global") continue;
    const std::string_view entry = pieces[i + 1];
    const std::size_t newline = entry.find('\n');
    if (newline == std::string_view::npos) {
      if (entry == key) values.emplace_back(std::nullopt);
    } else if (entry.substr(0, newline) == key) {
      values.emplace_back(std::string(entry.substr(newline + 1)));
    }
  }
  return values;
}

Result<GitConfigValues> read_global_git_listing(std::string_view cmdline, std::string_view listing,
                                                std::string_view key) {
  if (const auto err = utf8_error(listing))
    return Error(err->message()).context(backquoted(cmdline) + " printed entries that are not UTF-8");
  if (listing.empty()) return GitConfigValues{};
  if (listing.back() != '\0')
    return Error(backquoted(cmdline) + " printed a listing that does not end in NUL");

  listing.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = listing.find('\0', start);
    pieces.push_back(listing.substr(start, nul == std::string_view::npos ? std::string_view::npos
                                                                         : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  if (pieces.size() % 2 != 0)
    return Error(backquoted(cmdline) + " printed a scope with no entry after it");
  return global_git_config_entries(pieces, key);
}

Result<GitConfigValues> OsGitConfig::list_global(std::string_view key) const {
  const std::vector<std::string> args = {"config", "--no-includes", "--null", "--list",
                                         "--show-scope"};
  const std::string cmdline = git_command_line(args);
  ProcessRequest proc;
  proc.argv = {"git"};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  // Outside any repository, so that only the user's and the system's files
  // are listed whatever directory orvel runs in.
  proc.env = {{"GIT_DIR", "/dev/null"}};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_git(proc, cmdline));

  if (!out.success()) {
    return Error::quoting(failure(cmdline, out), out.err);
  }
  return read_global_git_listing(cmdline, out.out, key);
}

Status OsGitConfig::add_global(std::string_view key, std::string_view value) const {
  return run_git_config({"config", "--global", "--add", std::string(key), std::string(value)}, changed_);
}

Status OsGitConfig::unset_all_global(std::string_view key) const {
  return run_git_config({"config", "--global", "--unset-all", std::string(key)}, changed_);
}

const OsGitConfig& os_git_config() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsGitConfig* const instance = new OsGitConfig;
  return *instance;
}

}  // namespace orvel
