/*
 * Tests `os_env()` against the real process environment: each case sets or unsets a variable,
 * compares `var_os` and `var_non_empty` with what was set, then unsets it so no later case or test
 * sees it. Further cases check that a name holding a NUL finds nothing, and that `current_dir`
 * reports the operating-system error once the working directory has been removed.
 */
#include "src/sys/env.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(OsEnv, ValuesAreReturnedExactlyAsSet) {
  struct Case {
    const char* name;
    std::optional<std::string> set;  // absent: unset
    std::optional<std::string> var_os, var_non_empty;
  };
  // The empty case is the one place the two readers differ: `var_os` returns the empty value,
  // `var_non_empty` returns none. White space, a line feed and bytes that are not UTF-8 come back
  // unchanged from both.
  const Case cases[] = {
      {"ORVEL_TEST_UNSET", std::nullopt, std::nullopt, std::nullopt},
      {"ORVEL_TEST_EMPTY", "", "", std::nullopt},
      {"ORVEL_TEST_BLANK", " ", " ", " "},
      {"ORVEL_TEST_PADDED", "  v \n", "  v \n", "  v \n"},
      {"ORVEL_TEST_BYTES", "\xff\xfe", "\xff\xfe", "\xff\xfe"},
  };
  const OsEnv& env = os_env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set)
      ::setenv(c.name, c.set->c_str(), 1);
    else
      ::unsetenv(c.name);
    EXPECT_EQ(env.var_os(c.name), c.var_os);
    EXPECT_EQ(env.var_non_empty(c.name), c.var_non_empty);
    ::unsetenv(c.name);
  }
}

TEST(OsEnv, NameWithNulIsUnset) {
  ::setenv("ORVEL_TEST_NUL", "set", 1);
  // Cut at the NUL, the name would find ORVEL_TEST_NUL.
  const std::string name("ORVEL_TEST_NUL\0X", 16);
  EXPECT_EQ(os_env().var_os(name), std::nullopt);
  EXPECT_EQ(os_env().var_non_empty(name), std::nullopt);
  ::unsetenv("ORVEL_TEST_NUL");
}

TEST(OsEnv, CurrentDirectoryAndItsRemoval) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "orvel-env-XXXXXX").string();
  const fs::path dir = fs::canonical(::mkdtemp(pattern.data()));
  ASSERT_EQ(::chdir(dir.c_str()), 0);

  auto cwd = os_env().current_dir();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(*cwd, dir.string());

  fs::remove(dir);
  // The process still stands in the removed directory, so the lookup fails with ENOENT. The old
  // directory is restored before the assertions so that a failure cannot leave later tests inside
  // a deleted directory.
  cwd = os_env().current_dir();
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_FALSE(cwd.ok());
  EXPECT_EQ(cwd.error().chain(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace orvel
