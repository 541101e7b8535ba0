#pragma once

#include <atomic>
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
};

/// Runs the `git` found on PATH, blocking the calling thread until it exits.
/// A change is let finish at an ending orvel can catch (`run_git_config`).
class OsGitConfig final : public GitConfigPort {
 public:
  /// `changed`, when given, is set once a change is made, for a stop line.
  explicit OsGitConfig(std::atomic<bool>* changed = nullptr) : changed_(changed) {}
  Result<GitConfigValues> list_global(std::string_view key) const override;
  Status add_global(std::string_view key, std::string_view value) const override;
  Status unset_all_global(std::string_view key) const override;

 private:
  std::atomic<bool>* changed_;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsGitConfig& os_git_config();

/// Runs `git` with `args` to change the user's Git configuration: without
/// the terminal, Git's messages quoted under the failure, and let finish at
/// an ending orvel can catch (`ProcessRequest::finish_at_ending`), so that
/// the file is changed whole or not at all and no lock is left. `succeeded`
/// is set once Git has done it, for a stop line.
Status run_git_config(const std::vector<std::string>& args, std::atomic<bool>* succeeded = nullptr);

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
