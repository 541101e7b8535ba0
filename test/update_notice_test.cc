// The update notice as the real program shows it: only after a successful
// command that is not excluded, with standard error on a terminal. Its
// finer rules (freshness, the time limit, control characters) are tested
// in-process in src/update/test/update_test.cc.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

TEST(UpdateNotice, NeverAfterExcludedFailedOrParserEndedRuns) {
  FakeService site;
  site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"version":"0.12.0"})"));
  Sandbox sandbox;
  sandbox.use_install_site(site);
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  const std::filesystem::path cache = sandbox.root() / "cache" / "orvel" / "update-check.json";
  std::filesystem::create_directories(cache.parent_path());
  // A day-old entry naming a newer release: any run that reached the notice
  // would both ask the site and print.
  const std::string stale =
      R"({"latest":"0.12.0","checked_at":)" + std::to_string(std::time(nullptr) - 90'000) + "}";
  std::ofstream(cache) << stale;

  const std::vector<std::vector<std::string>> runs = {
      {"completion", "bash"},  // excluded
      {"--version"},           // ends in the parser
      {"--help"},
      {"whoami"},  // fails
  };
  for (const auto& args : runs) {
    OrvelRun run = run_orvel_on_pty(sandbox, args);
    EXPECT_EQ(run.err.find("A new orvel"), std::string::npos) << args[0] << ": " << run.err;
  }
  EXPECT_EQ(site.request_count(), 0u);
  std::ifstream in(cache);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), stale);
}

TEST(UpdateNotice, ShownAfterASuccessfulCommandAtMostOneCheckADay) {
  FakeService site;
  site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"version":"v0.12.0"})"));
  Sandbox sandbox;
  sandbox.use_install_site(site);
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  // `auth setup-git` succeeds locally, against a sandboxed Git configuration.
  ASSERT_TRUE(sandbox.link_tool("git"));
  sandbox.set_env("GIT_CONFIG_GLOBAL", (sandbox.root() / "gitconfig").string());
  const std::vector<std::string> command = {"auth", "setup-git"};
  const std::string notice =
      "A new orvel v0.12.0 is available (you have 0.11.7). Run `orvel update`.";

  OrvelRun first = run_orvel_on_pty(sandbox, command);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find(notice), std::string::npos) << first.err;
  EXPECT_EQ(site.request_count(), 1u);

  // The entry is fresh now: shown again from the cache, without asking.
  OrvelRun second = run_orvel_on_pty(sandbox, command);
  EXPECT_NE(second.err.find(notice), std::string::npos) << second.err;
  EXPECT_EQ(site.request_count(), 1u);

  // Scripts never see it.
  OrvelRun json = run_orvel_on_pty(sandbox, {"--json", "auth", "setup-git"});
  EXPECT_EQ(json.err.find("A new orvel"), std::string::npos) << json.err;
  OrvelRun piped = run_orvel(sandbox, command);
  EXPECT_EQ(piped.err.find("A new orvel"), std::string::npos) << piped.err;
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", "0");
  OrvelRun opted_out = run_orvel_on_pty(sandbox, command);
  EXPECT_EQ(opted_out.err.find("A new orvel"), std::string::npos) << opted_out.err;
  EXPECT_EQ(site.request_count(), 1u);
}

// A relative XDG directory would follow whatever folder a command runs in
// (a repository, one `git add -A` from a commit): the convention calls it
// invalid, and the program derives nothing from it.
TEST(UpdateNotice, ARelativeXdgDirectoryIsNoDirectory) {
  FakeService site;
  site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"version":"0.12.0"})"));
  Sandbox sandbox;
  sandbox.use_install_site(site);
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  sandbox.set_env("ORVEL_HOME", std::nullopt);
  sandbox.set_env("XDG_CONFIG_HOME", "relcfg");
  sandbox.set_env("XDG_CACHE_HOME", "./relcache");
  const std::filesystem::path home = sandbox.root() / "home";

  OrvelRun run = run_orvel_on_pty(sandbox, {"auth", "set", "tok-relative"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("A new orvel 0.12.0 is available"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(home / ".config" / "orvel" / "credentials.json"));
  EXPECT_TRUE(std::filesystem::exists(home / ".cache" / "orvel" / "update-check.json"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "relcfg"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "relcache"));
}

}  // namespace
}  // namespace orvel::testing
