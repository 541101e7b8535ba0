// The small rules under `persona ensure`: which slug, which address, which
// display name, which token label.

#include <gtest/gtest.h>

#include "src/persona/ensure/lookup.h"
#include "src/persona/ensure/tokens.h"
#include "test/support/map_env.h"

namespace orvel {
namespace {

using testing::MapEnv;

// Each case sets ORVEL_AGENT only when given, so an unset agent and a blank one stay distinct
// inputs. The positional slug wins over the agent, and the agent wins over the harness. A warning
// is expected when the chosen slug differs from the trimmed agent, or when the agent is blank.
TEST(ResolveEnsureSlug, PositionalAgentAndHarnessInThatOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> positional;
    std::optional<std::string> agent;
    std::optional<cli::HarnessKind> harness;
    std::string slug;
    std::string warning;
  };
  // The agent is trimmed but the positional slug is not, so " reviewer" differs from "reviewer"
  // and is provisioned with its space. A harness alone maps to a fixed slug per kind.
  const Case cases[] = {
      {"agent alone", std::nullopt, " reviewer ", std::nullopt, "reviewer", ""},
      {"same as the agent", "reviewer", "reviewer", std::nullopt, "reviewer", ""},
      {"a leading space differs", " reviewer", "reviewer", std::nullopt, " reviewer",
       "warning: positional slug ' reviewer' differs from ORVEL_AGENT 'reviewer'; provisioning ' reviewer' "
       "\xE2\x80\x94 this session acts as 'reviewer'\n"},
      {"blank agent counts as unset", "reviewer", "  ", std::nullopt, "reviewer",
       "warning: ORVEL_AGENT is unset; provisioning 'reviewer' but this session will not act as it until "
       "ORVEL_AGENT is set\n"},
      {"harness codex", std::nullopt, std::nullopt, cli::HarnessKind::kCodex, "codex", ""},
      {"harness claude", std::nullopt, std::nullopt, cli::HarnessKind::kClaude, "claude-code", ""},
  };
  // A fresh environment and error sink per case keep one case's variables and warnings out of the
  // next.
  for (const Case& c : cases) {
    MapEnv env;
    if (c.agent) env.set("ORVEL_AGENT", *c.agent);
    cli::PersonaEnsureArgs args;
    args.slug = c.positional;
    args.harness = c.harness;
    StringOutput err;
    Result<std::string> slug = resolve_ensure_slug(args, env, err);
    ASSERT_TRUE(slug.ok()) << c.name;
    EXPECT_EQ(*slug, c.slug) << c.name;
    EXPECT_EQ(err.text(), c.warning) << c.name;
  }
}

// Only a "/" anywhere, or the whole names "." and "..", are refused, so "...", "a.b" and ".x"
// pass.
TEST(CheckPersonaSlug, RefusesWhatWouldNameAnotherFile) {
  for (const char* bad : {"../x", "a/b", ".", ".."}) {
    Status checked = check_persona_slug(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_EQ(checked.error().message(), std::string("invalid persona slug '") + bad +
                                             "': a slug may not contain \"/\" or be \".\" or \"..\"");
  }
  for (const char* good : {"reviewer", "...", "a.b", ".x"}) EXPECT_TRUE(check_persona_slug(good).ok()) << good;
}

// The cases trace the order: a trimmed, non-blank explicit address first, then the slug's own
// entry, then the template with {slug} filled in. Last comes the trimmed account with "+slug" put
// before its first "@".
TEST(PersonaEmailPolicy, ExplicitThenConfiguredThenSubAddress) {
  PersonaEmailConfig config;
  config.template_ = "bots+{slug}@example.org";
  config.by_slug = {{"builder", "builder@example.org"}};
  struct Case {
    const char* name;
    std::optional<std::string> explicit_email;
    bool with_config;
    const char* slug;
    const char* account;
    const char* email;
  };
  // The account is returned trimmed but otherwise unchanged when it already holds a "+" or has no
  // "@". An empty account with nothing else gives an empty address, not a failure.
  const Case cases[] = {
      {"explicit, trimmed", " me@x.io ", true, "reviewer", "a@b.c", "me@x.io"},
      {"blank explicit falls to the entry", "  ", true, "builder", "a@b.c", "builder@example.org"},
      {"template", std::nullopt, true, "reviewer", "a@b.c", "bots+reviewer@example.org"},
      {"sub-address of the account", std::nullopt, false, "reviewer", " me@example.com ",
       "me+reviewer@example.com"},
      {"split at the first at sign", std::nullopt, false, "reviewer", "me@a@b", "me+reviewer@a@b"},
      {"account already sub-addressed", std::nullopt, false, "reviewer", "me+ops@example.com",
       "me+ops@example.com"},
      {"no at sign", std::nullopt, false, "reviewer", " nobody ", "nobody"},
      {"blank explicit, no configuration, no account", "  ", false, "reviewer", "", ""},
  };
  for (const Case& c : cases) {
    // Passing nullopt exercises the path with no configuration at all, which is what reaches the
    // account fallback here.
    std::optional<PersonaEmailConfig> used = c.with_config ? std::optional(config) : std::nullopt;
    EXPECT_EQ(persona_email_policy(c.slug, c.explicit_email, used, c.account), c.email) << c.name;
  }
}

// Runs of hyphens and trailing hyphens leave no empty words, so "my--agent-" gives "My Agent" and
// "---" gives "". A leading digit or non-ASCII letter is left as is.
TEST(DisplayNameFromSlug, CapitalisesEachHyphenatedPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"claude-code", "Claude Code"}, {"my--agent-", "My Agent"}, {"---", ""}, {"9lives-x", "9lives X"},
      {"éclair", "éclair"},
  };
  for (const auto& [slug, name] : cases) EXPECT_EQ(display_name_from_slug(slug), name) << slug;
}

// A trimmed, non-blank label wins. Otherwise the host name is cut at its first dot and cleaned of
// spaces and disallowed characters such as ":". It is then appended as "slug@host", or dropped for
// the bare slug when nothing of it is left.
TEST(TokenLabelFromHostname, LabelElseSlugAtReducedHost) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::optional<std::string> host;
    const char* expected;
  };
  const Case cases[] = {
      {"label wins, trimmed", " ops box ", "build-7", "ops box"},
      {"first host label", std::nullopt, "build-7.ci.example.com", "reviewer@build-7"},
      {"blank label falls to the host", "  ", " web_1 .x", "reviewer@web_1"},
      {"empty host name", std::nullopt, "", "reviewer"},
      {"characters outside the set are dropped", std::nullopt, "b\xC3\xBCild:9", "reviewer@bild9"},
      {"nothing left", std::nullopt, "\xC3\xA9\xC3\xA9", "reviewer"},
  };
  for (const Case& c : cases) {
    MapEnv env;
    if (c.host) env.set("ORVEL_TEST_HOSTNAME", *c.host);
    EXPECT_EQ(token_label_from_hostname(c.label, "reviewer", env), c.expected) << c.name;
  }
}

// An expiry of 0 counts as unknown and is due. Otherwise renewal is due when expiry falls within
// the window: 7 days out with a 7-day window is due, 8 days out is not.
TEST(RenewalDue, UnknownOverflowingOrInsideTheWindow) {
  constexpr std::uint64_t now = 1'900'000'000, day = 86'400;
  EXPECT_TRUE(renewal_due(0, now, 7));
  EXPECT_TRUE(renewal_due(now - day, now, 7)) << "expired yesterday";
  EXPECT_TRUE(renewal_due(now + 7 * day, now, 7));
  EXPECT_FALSE(renewal_due(now + 8 * day, now, 7));
  // This window in seconds is (UINT64_MAX / 86400 + 1) * 86400, which exceeds UINT64_MAX. The
  // result must still be "due" rather than wrapping to a small window.
  EXPECT_TRUE(renewal_due(now + 8 * day, now, UINT64_MAX / day + 1));
}

}  // namespace
}  // namespace orvel
