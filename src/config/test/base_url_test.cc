/*
 * Tests base-URL handling: first normalize_base_url, which trims white space and then trailing
 * slashes and returns nullopt when nothing is left; then the resolvers, which take a value from an
 * environment variable, then from a key in the config file, then kDefaultBaseUrl. Each fixture
 * test runs in its own EnvSandbox and writes the config file under its config_dir(). The cases
 * also show that an environment variable that decides the value still needs HOME to locate the
 * config, and that it spares the file from being parsed.
 */
#include "src/config/base_url.h"

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"

namespace orvel {
namespace {

using testing::EnvSandbox;

TEST(NormalizeBaseUrl, TrimsWhiteSpaceThenTrailingSlashes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://x.org", "https://x.org"},
      {"  https://x.org///\n", "https://x.org"},
      {"https://x.org/api/v1/", "https://x.org/api/v1"},
      {"\u00a0https://x.org/\u3000", "https://x.org"},  // Unicode white space
      {"https://x.org / ", "https://x.org "},        // blanks uncovered by the slashes stay
      {"///", std::nullopt},
      {" \t ", std::nullopt},
      {"", std::nullopt},
      {" / / ", "/ "},
  };
  for (const auto& [in, want] : cases) {
    // Names the failing input in the message, because a table of cases would otherwise report only
    // the loop line.
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_base_url(in), want);
  }
}

class ResolveBaseUrlTest : public ::testing::Test {
 protected:
  // Each call replaces the whole file, so one case's key never leaks into the next.
  void write_config(const std::string& text) { EnvSandbox::write(sandbox_.config_dir() / "config", text); }
  EnvSandbox sandbox_;
};

TEST_F(ResolveBaseUrlTest, EnvironmentThenFileThenDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> file_value;
    std::string want;
  };
  // The variable's state decides the branch. An empty variable counts as unset and falls through
  // to the file. A blank or slashes-only variable normalizes to nothing and gives the default
  // without consulting the file. A non-UTF-8 variable is skipped like an unset one.
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::string(kDefaultBaseUrl)},
      {"file", std::nullopt, "https://file.example/", "https://file.example"},
      {"environment beats file", " https://env.example// ", "https://file.example", "https://env.example"},
      {"empty variable is unset", "", "https://file.example", "https://file.example"},
      {"blank variable asks for the default", "  ", "https://file.example", std::string(kDefaultBaseUrl)},
      {"slashes only in the variable", "//", "https://file.example", std::string(kDefaultBaseUrl)},
      {"non-UTF-8 variable is ignored", "https://\xff.example", "https://file.example", "https://file.example"},
      {"empty file value", std::nullopt, "", std::string(kDefaultBaseUrl)},
      {"blank file value", std::nullopt, " / ", std::string(kDefaultBaseUrl)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sets or clears the variable explicitly, since the sandbox keeps environment
    // changes across loop iterations.
    c.env ? EnvSandbox::set("ORVEL_BASE_URL", *c.env) : EnvSandbox::unset("ORVEL_BASE_URL");
    // With no file value an empty config is still written, which erases the previous case's key.
    write_config(c.file_value ? "base_url = \"" + *c.file_value + "\"\n" : "");
    Result<std::string> url = resolve_base_url();
    // An error here would make value() meaningless, so its report is printed and the case stops.
    ASSERT_TRUE(url) << url.error().report();
    EXPECT_EQ(url.value(), c.want);
  }
}

// Each resolver reads its own variable and its own key. Setting only the auth, tamsy and quarin
// variables overrides those three, while resolve_base_url keeps the file value. The trailing slash
// on each variable is still stripped.
TEST_F(ResolveBaseUrlTest, EachSettingHasItsOwnVariableAndKey) {
  write_config(
      "base_url = \"https://f-base\"\nauth_base_url = \"https://f-auth\"\n"
      "tamsy_base_url = \"https://f-tamsy\"\nquarin_base_url = \"https://f-quarin\"\n");
  EXPECT_EQ(resolve_base_url().value(), "https://f-base");
  EXPECT_EQ(resolve_auth_base_url().value(), "https://f-auth");
  EXPECT_EQ(resolve_tamsy_base_url().value(), "https://f-tamsy");
  EXPECT_EQ(resolve_quarin_base_url().value(), "https://f-quarin");
  EnvSandbox::set("ORVEL_AUTH_BASE_URL", "https://e-auth/");
  EnvSandbox::set("ORVEL_TAMSY_BASE_URL", "https://e-tamsy/");
  EnvSandbox::set("ORVEL_QUARIN_BASE_URL", "https://e-quarin/");
  EXPECT_EQ(resolve_base_url().value(), "https://f-base");
  EXPECT_EQ(resolve_auth_base_url().value(), "https://e-auth");
  EXPECT_EQ(resolve_tamsy_base_url().value(), "https://e-tamsy");
  EXPECT_EQ(resolve_quarin_base_url().value(), "https://e-quarin");
}

// The file cannot be parsed. resolve_base_url still succeeds because its variable decides, but the
// auth resolver has no variable set, needs the file, and reports the parse failure with the file's
// path.
TEST_F(ResolveBaseUrlTest, ADecidingVariableSkipsAMalformedFile) {
  write_config("base_url = [\n");
  EnvSandbox::set("ORVEL_BASE_URL", "https://env.example");
  EXPECT_EQ(resolve_base_url().value(), "https://env.example");
  Result<std::string> auth = resolve_auth_base_url();
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().message(), "parse config " + (sandbox_.config_dir() / "config").string());
}

// HOME and XDG_CONFIG_HOME are both cleared, so no config directory can be located. The resolver
// fails before it looks at the variable.
TEST_F(ResolveBaseUrlTest, ConfigDirectoryIsRequiredEvenWhenTheVariableDecides) {
  EnvSandbox::unset("HOME");
  EnvSandbox::unset("XDG_CONFIG_HOME");
  EnvSandbox::set("ORVEL_BASE_URL", "https://env.example");
  Result<std::string> url = resolve_base_url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "HOME is required to locate Orvel config");
}

}  // namespace
}  // namespace orvel
