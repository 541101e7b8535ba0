/*
 * Tests setup_git_credential_helper against an in-memory global configuration that records each
 * write, checking for each starting state the outcome, the values left under the key and the exact
 * sequence of writes, plus the sentence for each outcome.
 */
#include "src/sign_in/setup_git.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// The key the tests expect helper_key to build from the code-review URL.
constexpr char kKey[] = "credential.https://tindrel.orvel.dev.helper";

// The global configuration as a list of values per key, recording every
// write so tests see exactly what was changed.
class MemoryGitConfig final : public GitConfigPort {
 public:
  // Only this key is seeded; values() reads it with at, so it must exist.
  explicit MemoryGitConfig(GitConfigValues values) { keys_[kKey] = std::move(values); }

  // An unknown key reads as no values, not an error.
  Result<GitConfigValues> list_global(std::string_view key) const override {
    auto it = keys_.find(std::string(key));
    return it == keys_.end() ? GitConfigValues{} : it->second;
  }
  Status add_global(std::string_view key, std::string_view value) const override {
    writes_.push_back("add " + std::string(value));
    keys_[std::string(key)].push_back(std::string(value));
    return {};
  }
  Status unset_all_global(std::string_view key) const override {
    writes_.push_back("unset");
    // Fails on a key with no values, so any needless unset makes the table test's ASSERT_TRUE
    // fail.
    if (keys_[std::string(key)].empty()) return Error("`git config --global --unset-all` failed");
    keys_[std::string(key)].clear();
    return {};
  }

  GitConfigValues values() const { return keys_.at(kKey); }
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  // Mutable because the port's methods are const.
  mutable std::map<std::string, GitConfigValues> keys_;
  mutable std::vector<std::string> writes_;
};

using O = GitCredentialHelperOutcome;
const GitConfigValues kInstalledPair = {"", "!orvel git-credential"};

TEST(SetupGit, InstallsOrRemovesTheHelperPair) {
  struct Case {
    const char* what;
    GitConfigValues before;
    bool unset;
    O outcome;
    GitConfigValues after;
    std::vector<std::string> writes;
  };
  // install is the two adds from nothing; replace puts in front of them the unset that clears
  // whatever else was there.
  const std::vector<std::string> install = {"add ", "add !orvel git-credential"};
  const std::vector<std::string> replace = {"unset", "add ", "add !orvel git-credential"};
  // For example, "reverse order" holds both values but not as "" then the helper, so is_installed
  // is false and the key is cleared and rewritten; "a bare key" holds a value-less entry, which
  // does not equal "".
  const Case cases[] = {
      {"nothing there", {}, false, O::kInstalled, kInstalledPair, install},
      {"already installed", kInstalledPair, false, O::kAlreadyInstalled, kInstalledPair, {}},
      {"our helper alone", {"!orvel git-credential"}, false, O::kInstalled, kInstalledPair, replace},
      {"reverse order", {"!orvel git-credential", ""}, false, O::kInstalled, kInstalledPair, replace},
      {"pair plus a third", {"", "!orvel git-credential", "store"}, false, O::kInstalled,
       kInstalledPair, replace},
      {"another helper", {"store"}, false, O::kInstalled, kInstalledPair, replace},
      {"a bare key", {std::nullopt, "!orvel git-credential"}, false, O::kInstalled, kInstalledPair,
       replace},
      {"unset with nothing there", {}, true, O::kNothingToRemove, {}, {}},
      {"unset ours", kInstalledPair, true, O::kRemoved, {}, {"unset"}},
      {"unset another program's helper", {"store"}, true, O::kRemoved, {}, {"unset"}},
  };
  // Each case gets a fresh configuration, so its writes are recorded from an empty list.
  for (const Case& c : cases) {
    MemoryGitConfig git(c.before);
    auto outcome = setup_git_credential_helper(git, c.unset);
    ASSERT_TRUE(outcome.ok()) << c.what;
    EXPECT_EQ(*outcome, c.outcome) << c.what;
    EXPECT_EQ(git.values(), c.after) << c.what;
    EXPECT_EQ(git.writes(), c.writes) << c.what;
  }
}

TEST(SetupGit, SentencesNameTheCodeReviewUrl) {
  EXPECT_EQ(git_credential_helper_message(O::kInstalled),
            "Git now gets credentials for https://tindrel.orvel.dev from `orvel git-credential`.");
  EXPECT_EQ(git_credential_helper_message(O::kAlreadyInstalled),
            "Git already gets credentials for https://tindrel.orvel.dev from `orvel "
            "git-credential`; nothing to change.");
  EXPECT_EQ(git_credential_helper_message(O::kRemoved),
            "Git no longer gets credentials for https://tindrel.orvel.dev from `orvel "
            "git-credential`.");
  EXPECT_EQ(git_credential_helper_message(O::kNothingToRemove),
            "Git was not getting credentials for https://tindrel.orvel.dev from `orvel "
            "git-credential`; nothing to remove.");
}

}  // namespace
}  // namespace orvel
