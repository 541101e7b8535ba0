/*
 * Tests how the bearer token is chosen. `env_token` reads `ORVEL_TOKEN` exactly as set.
 * `resolve_stored_credential` refuses a non-blank plaintext token in the config file before it
 * reads the store, and turns gaps into the errors the user reads. `resolve_token` puts the
 * environment first, and `token_stored_now` reads again under the store's locks. Each fixture test
 * runs in an `EnvSandbox` whose config directory holds `config` and `credentials.json`, and stderr
 * is captured for the length of each test.
 */
#include "src/config/token.h"

#include <gtest/gtest.h>

#include "src/config/credential_store.h"
#include "src/config/credentials_file.h"
#include "test/support/env_sandbox.h"
#include "test/support/secret_tool_stub.h"

namespace orvel {
namespace {

using testing::EnvSandbox;

// An empty variable counts as unset, while blanks and a trailing line feed are kept as part of the
// token; a value that is not valid UTF-8 is an error, not "none".
TEST(EnvToken, TakenExactlyAsSet) {
  EnvSandbox sandbox;
  EXPECT_EQ(env_token().value(), std::nullopt);
  EnvSandbox::set("ORVEL_TOKEN", "");
  EXPECT_EQ(env_token().value(), std::nullopt);
  EnvSandbox::set("ORVEL_TOKEN", "  tok \n");
  EXPECT_EQ(env_token().value(), "  tok \n");
  EnvSandbox::set("ORVEL_TOKEN", "tok\xff");
  Result<std::optional<std::string>> bad = env_token();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "ORVEL_TOKEN is set but is not valid UTF-8; unset it or set the token it should carry");
}

class ResolveStoredCredentialTest : public ::testing::Test {
 protected:
  // Captures stderr so that messages written while reading the store stay out of the test output.
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  // Ends the capture begun in `SetUp`; the captured text is dropped.
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }
  void write_config(const std::string& text) { EnvSandbox::write(sandbox_.config_dir() / "config", text); }
  // A credential that differs between cases only by its access token; the base URL is fixed.
  static Credential with_token(std::string token) {
    Credential c;
    c.access_token = std::move(token);
    c.auth_base_url = "https://auth.example";
    return c;
  }
  EnvSandbox sandbox_;
};

// Each case gives the config text, what `credentials.json` holds under "default", the slug asked
// for (none is the user), and either the token expected or the one error the chain must hold.
TEST_F(ResolveStoredCredentialTest, Outcomes) {
  const std::string refusal =
      "refusing plaintext token in Orvel config; use `orvel auth set --stdin` to store it in the OS credential store";
  struct Case {
    const char* name;
    const char* config;
    std::optional<Credential> stored_user;
    PersonaSlug persona;
    std::optional<std::string> want_token;
    std::string want_error;
  };
  // For example, "blank plaintext token is tolerated": `token = " "` trims to empty, so the
  // refusal is skipped and the stored "u" comes back. "persona not stored": the file holds only
  // "default", so "ci" is a gap.
  const Case cases[] = {
      {"stored user token", "", with_token("u"), std::nullopt, "u", ""},
      {"blank plaintext token is tolerated", "token = \" \"\n", with_token("u"), std::nullopt, "u", ""},
      {"plaintext token refused before the store", "token = \"t\"\n", with_token("u"), std::nullopt, std::nullopt, refusal},
      {"refused for personas too", "token = \"t\"\n", std::nullopt, "ci", std::nullopt, refusal},
      {"nothing stored", "", std::nullopt, std::nullopt, std::nullopt, "not authenticated; run `orvel auth login`"},
      {"persona not stored", "", with_token("u"), "ci", std::nullopt,
       "no stored credential for persona ci; run: orvel persona ensure"},
      {"blank stored token", "", with_token(" \t "), std::nullopt, std::nullopt,
       "not authenticated; run `orvel auth login`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewriting the config and deleting the credentials file keeps each case from seeing what the
    // previous one wrote.
    write_config(c.config);
    std::filesystem::remove(sandbox_.config_dir() / "credentials.json");
    if (c.stored_user) {
      // Written as another program could have: the store refuses a blank token.
      ASSERT_TRUE(write_credentials_file(sandbox_.config_dir() / "credentials.json",
                                         CredentialMap{{"default", *c.stored_user}}));
    }
    Result<Credential> r = resolve_stored_credential(c.persona);
    if (c.want_token) {
      ASSERT_TRUE(r) << r.error().report();
      EXPECT_EQ(r->access_token, *c.want_token);
    } else {
      ASSERT_FALSE(r);
      // Comparing the whole chain with a one-element vector also proves that no context was added
      // on top of the error.
      EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.want_error});
    }
  }
}

// A `token` of the wrong type fails while the config loads, before the plaintext check; the
// error's outer message names the config path it was parsing.
TEST_F(ResolveStoredCredentialTest, ConfigErrorsPassThrough) {
  write_config("token = 1\n");
  Result<Credential> r = resolve_stored_credential(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "parse config " + (sandbox_.config_dir() / "config").string());
}

// With the keyring stub locked, both the user and persona "ci" get the `CredentialGap::Locked`
// message, whose text says outright that this is not a logged-out state.
TEST_F(ResolveStoredCredentialTest, LockedKeyringIsNotALogOut) {
  testing::SecretToolStub stub(sandbox_, testing::SecretToolStub::Mode::Locked);
  for (PersonaSlug who : {PersonaSlug(), PersonaSlug("ci")}) {
    Result<Credential> r = resolve_stored_credential(who);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{missing_credential_error(CredentialGap::Locked, who)});
    EXPECT_NE(r.error().message().find("this is NOT a logged-out state"), std::string::npos);
  }
}

// One credential, "stored", is kept for "ci"; each case only sets or unsets `ORVEL_TOKEN` and
// rewrites the config before calling `resolve_token`.
TEST_F(ResolveStoredCredentialTest, EnvironmentTokenComesFirst) {
  ASSERT_TRUE(store_credential("ci", with_token("stored")));
  struct Case {
    const char* name;
    std::optional<std::string> env;
    const char* config;
    std::optional<std::string> want;  // else the error below
    std::string error;
  };
  const std::string refusal =
      "refusing plaintext token in Orvel config; use `orvel auth set --stdin` to store it in the OS credential store";
  const Case cases[] = {
      {"empty variable: the store", "", "", "stored", ""},
      {"blanks are a token", " t ", "", " t ", ""},
      {"variable wins over a plaintext token in the file", "env", "token = \"file\"\n", "env", ""},
      {"plaintext token without the variable", std::nullopt, "token = \"file\"\n", std::nullopt, refusal},
      {"non-UTF-8 variable is an error even with a stored credential", "\xff", "", std::nullopt,
       "ORVEL_TOKEN is set but is not valid UTF-8; unset it or set the token it should carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A conditional expression used as a statement: a case with no `env` unsets the variable
    // instead of setting it empty.
    c.env ? EnvSandbox::set("ORVEL_TOKEN", *c.env) : EnvSandbox::unset("ORVEL_TOKEN");
    write_config(c.config);
    Result<ResolvedToken> r = resolve_token("ci");
    if (c.want) {
      ASSERT_TRUE(r) << r.error().report();
      EXPECT_EQ(r->token, *c.want);
      // A credential comes back exactly when the token came from the store rather than from the
      // environment.
      EXPECT_EQ(r->credential.has_value(), *c.want == "stored");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Read again after a wait: what is stored then, never what was read before;
// the environment's token as set, without touching the store (an index
// that cannot be read would stop any reading under the store's locks).
TEST_F(ResolveStoredCredentialTest, TokenStoredNowIsReadAgain) {
  ASSERT_TRUE(store_credential(std::nullopt, with_token("before")));
  ASSERT_EQ(resolve_token(std::nullopt)->token, "before");
  ASSERT_TRUE(store_credential(std::nullopt, with_token("renewed")));
  EXPECT_EQ(token_stored_now(std::nullopt).value(), "renewed");
  {
    // Passing locks taken here gives the same renewed value; the block ends the held store's
    // lifetime before `clear_credentials` runs.
    Result<HeldCredentialStore> held = HeldCredentialStore::take();
    ASSERT_TRUE(held);
    EXPECT_EQ(token_stored_now(std::nullopt, &*held).value(), "renewed");
  }

  // After clearing, the error is the plain logged-out message, even though "renewed" was read a
  // moment before.
  ASSERT_TRUE(clear_credentials());
  Result<std::string> signed_out = token_stored_now(std::nullopt);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().chain(), std::vector<std::string>{"not authenticated; run `orvel auth login`"});

  // A truncated `slots.json` makes reading the store fail, yet once `ORVEL_TOKEN` is set its value
  // comes back with its blanks, because the store is not touched.
  EnvSandbox::write(sandbox_.config_dir() / "slots.json", "{\"slots\": ");
  EXPECT_FALSE(token_stored_now(std::nullopt));
  EnvSandbox::set("ORVEL_TOKEN", " env ");
  EXPECT_EQ(token_stored_now(std::nullopt).value(), " env ");
}

}  // namespace
}  // namespace orvel
