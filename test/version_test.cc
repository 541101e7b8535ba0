#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Version, PrintsReleaseAndBuildCommit) {
  FILE* p = popen(ORVEL_BINARY " --version", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("orvel 0\\.11\\.7 \\(([0-9a-f]{12}|unknown)\\)\n"))) << out;
}

}  // namespace
