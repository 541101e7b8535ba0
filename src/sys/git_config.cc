#include "src/sys/git_config.h"

#include <cstring>
#include <utility>

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/sys/env.h"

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

Status run_git_config(const std::vector<std::string>& args) {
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
  return write({"config", "--global", "--add", std::string(key), std::string(value)});
}

Status OsGitConfig::unset_all_global(std::string_view key) const {
  return write({"config", "--global", "--unset-all", std::string(key)});
}

void OsGitConfig::next_change_leaves(std::string_view holds, bool whole) const {
  if (change_ == nullptr) return;
  std::string line = "stopped: " + std::string(holds);
  if (!whole) line += "; run " + finish_ + " to finish";
  change_->then_say(std::move(line));
}

Status OsGitConfig::write(const std::vector<std::string>& args) const {
  return change_ != nullptr ? change_->write(args) : run_git_config(args);
}

GitConfigChange::GitConfigChange(std::string unchanged) {
  // The files as Git finds them for `--global`: the one the environment
  // names, or the user's own and the XDG one (XDG_CONFIG_HOME taken as it
  // is, relative or not), of which Git writes the first unless only the
  // second exists. Both are watched rather than Git's choice repeated.
  const EnvPort& env = os_env();
  if (std::optional<std::string> named = env.var_non_empty("GIT_CONFIG_GLOBAL")) {
    paths_[0] = std::move(*named);
  } else {
    const std::optional<std::string> home = env.var_non_empty("HOME");
    const std::optional<std::string> xdg = env.var_non_empty("XDG_CONFIG_HOME");
    if (home) paths_[0] = *home + "/.gitconfig";
    if (xdg)
      paths_[1] = *xdg + "/git/config";
    else if (home)
      paths_[1] = *home + "/.config/git/config";
  }
  settled_ = unchanged;
  then_ = std::move(unchanged);
}

bool GitConfigChange::Seen::operator==(const Seen& other) const noexcept {
  for (std::size_t i = 0; i < 2; ++i) {
    const struct stat& a = files[i];
    const struct stat& b = other.files[i];
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
        a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
        a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec)
      return false;
  }
  return true;
}

GitConfigChange::Seen GitConfigChange::seen() const noexcept {
  Seen now;
  std::memset(&now, 0, sizeof now);
  for (std::size_t i = 0; i < 2; ++i) {
    if (paths_[i].empty() || ::stat(paths_[i].c_str(), &now.files[i]) != 0)
      std::memset(&now.files[i], 0, sizeof now.files[i]);
  }
  return now;
}

void GitConfigChange::then_say(std::string line) {
  const std::lock_guard lock(mutex_);
  then_ = std::move(line);
}

Status GitConfigChange::write(const std::vector<std::string>& args, std::string then) {
  then_say(std::move(then));
  return write(args);
}

Status GitConfigChange::write(const std::vector<std::string>& args) {
  Seen before;
  {
    const std::lock_guard lock(mutex_);
    writing_ = Step{seen(), settled_, then_};
    before = writing_->before;
  }
  Status ran = run_git_config(args);
  // Read from the file, not from Git's exit: a failed write may still have
  // replaced it, and a successful one has.
  const std::lock_guard lock(mutex_);
  settled_ = seen() == before ? std::move(writing_->unless) : std::move(writing_->then);
  writing_.reset();
  return ran;
}

std::string GitConfigChange::line() const {
  const std::lock_guard lock(mutex_);
  if (!writing_) return settled_;
  return seen() == writing_->before ? writing_->unless : writing_->then;
}

const OsGitConfig& os_git_config() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsGitConfig* const instance = new OsGitConfig;
  return *instance;
}

}  // namespace orvel
