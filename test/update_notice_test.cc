// The update notice as the real program shows it: only after a successful
// command that is not excluded, with standard error on a terminal. No command
// that succeeds without being excluded exists in this build yet, so the
// notice itself is tested in-process (src/test/dist_test.cc); these tests
// pin that the program never shows it, nor asks the install site, when it
// must not.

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

}  // namespace
}  // namespace orvel::testing
