#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace orvel {

/// The values of one key, in listing order; an absent element stands for an
/// occurrence of the key without a value.
using GitConfigValues = std::vector<std::optional<std::string>>;

/// The user's global Git configuration, read and changed through `git config`.
/// Abstract so that tests can substitute their own; the real one is `OsGitConfig`.
/// Keys are compared exactly as `git` prints them in its listing.
class GitConfigPort {
 public:
  virtual ~GitConfigPort() = default;
  virtual Result<GitConfigValues> list_global(std::string_view key) const = 0;
  virtual Status add_global(std::string_view key, std::string_view value) const = 0;
  /// Fails when the key has no value, because `git` reports that as a failure.
  virtual Status unset_all_global(std::string_view key) const = 0;
  /// What the configuration holds once the next change is in the file, and
  /// whether that is all the caller set out to do, for what a stop says; a
  /// port that tells no stop ignores it.
  virtual void next_change_leaves(std::string_view holds, bool whole) const {
    (void)holds;
    (void)whole;
  }
};

class GitConfigChange;

/// Runs the `git` found on PATH, blocking the calling thread until it exits.
/// A change is let finish at an ending orvel can catch (`run_git_config`).
class OsGitConfig final : public GitConfigPort {
 public:
  OsGitConfig() = default;
  /// Every write goes through `change`, so that a stop says which of them
  /// are in the file; `finish` is the command that completes a change a
  /// stop left part way.
  OsGitConfig(GitConfigChange& change, std::string finish) : change_(&change), finish_(std::move(finish)) {}
  Result<GitConfigValues> list_global(std::string_view key) const override;
  Status add_global(std::string_view key, std::string_view value) const override;
  Status unset_all_global(std::string_view key) const override;
  void next_change_leaves(std::string_view holds, bool whole) const override;

 private:
  Status write(const std::vector<std::string>& args) const;

  GitConfigChange* change_ = nullptr;
  std::string finish_;
};

/// A change of the user's global Git configuration in one or more writes,
/// and what a stop says of it, told by the file itself: each write notes
/// the file as it was before it, and the line said is the one for the last
/// write that is in the file (the file is no longer what it was before that
/// write), whatever Git's exit said or whether Git lived to say it. Git
/// always writes the whole file anew and renames it into place, so a write
/// that took effect leaves another file there.
class GitConfigChange final {
 public:
  /// `unchanged`: what a stop says while no write is in the file.
  explicit GitConfigChange(std::string unchanged);
  GitConfigChange(const GitConfigChange&) = delete;
  GitConfigChange& operator=(const GitConfigChange&) = delete;

  /// What a stop says once the next write is in the file.
  void then_say(std::string line);

  /// Runs `git` with `args` (`run_git_config`) as the next write.
  Status write(const std::vector<std::string>& args);
  /// The same, with `then` as what a stop says once it is in the file.
  Status write(const std::vector<std::string>& args, std::string then);

  /// What a stop says now, read from the file: on any thread, also while a
  /// write runs on another (the ending asks once Git has ended, as the
  /// thread that ran it waits).
  std::string line() const;

 private:
  // The files Git may write for `--global`, as stat saw them; an absent
  // one is all zeros.
  struct Seen {
    struct stat files[2];
    bool operator==(const Seen& other) const noexcept;
  };
  struct Step {
    Seen before;
    std::string unless, then;
  };
  Seen seen() const noexcept;

  // The files Git writes: $GIT_CONFIG_GLOBAL alone when set, else
  // ~/.gitconfig and the XDG file, whichever Git picks.
  std::string paths_[2];
  // The ending reads what the writing thread sets.
  mutable std::mutex mutex_;
  std::string settled_, then_;
  std::optional<Step> writing_;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsGitConfig& os_git_config();

/// Runs `git` with `args` to change the user's Git configuration: without
/// the terminal, Git's messages quoted under the failure, and let finish at
/// an ending orvel can catch (`ProcessRequest::finish_at_ending`), so that
/// the file is changed whole or not at all and no lock is left. What a stop
/// says of it is told by `GitConfigChange`.
Status run_git_config(const std::vector<std::string>& args);

/// "git" and `args` as messages show them: an empty argument or one holding
/// white space is put in single quotes. Never handed to a shell.
std::string git_command_line(const std::vector<std::string>& args);

/// Checks the listing of `git config --null --list --show-scope` and picks
/// the global values of `key` from it; `cmdline` names the command in errors.
Result<GitConfigValues> read_global_git_listing(std::string_view cmdline, std::string_view listing,
                                                std::string_view key);

/// The filter over the listing's (scope, entry) pieces: the values of `key`
/// in scope "global". `pieces` has an even length.
GitConfigValues global_git_config_entries(const std::vector<std::string_view>& pieces,
                                          std::string_view key);

}  // namespace orvel
