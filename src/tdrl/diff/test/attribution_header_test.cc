/*
 * Checks the parts that build the runtime header a persona's write carries. They cover the
 * timestamp text, the JSON header built from a whoami reply, the choice between an option and an
 * environment variable, and the split of the harness option into name and version. The fixture
 * clears ORVEL_MODEL and ORVEL_HARNESS around each test, so one case cannot leak its setting into
 * another.
 */
#include "src/tdrl/diff/attribution_header.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::system_clock;

// 2026-03-01T09:05:05Z plus `nanos`.
system_clock::time_point at(long long nanos) {
  using namespace std::chrono;
  // The nanoseconds are added to the whole second and then cast to system_clock's own tick.
  // duration_cast truncates, so the finest fractions are kept only as far as that tick allows.
  return system_clock::time_point(duration_cast<system_clock::duration>(
      sys_days{year{2026} / 3 / 1}.time_since_epoch() + hours{9} + minutes{5} + seconds{5} +
      nanoseconds{nanos}));
}

TEST(AttributionTime, TheFractionIsWrittenOnlyWhenThereIsOneAndTrimmed) {
  // Trailing zeros of the fraction are dropped: 120,000,000 ns prints as .12, 1 ns keeps all nine
  // digits, 999,999,999 ns keeps nine nines, and zero prints no dot at all.
  struct Case {
    long long nanos;
    const char* text;
  } cases[] = {
      {0, "2026-03-01T09:05:05Z"},
      {120'000'000, "2026-03-01T09:05:05.12Z"},
      {1, "2026-03-01T09:05:05.000000001Z"},
      {999'999'999, "2026-03-01T09:05:05.999999999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(*format_attribution_time(at(c.nanos)), c.text);
  // The epoch itself prints with no fraction.
  EXPECT_EQ(*format_attribution_time(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

class AttributionHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVEL_MODEL");
    unsetenv("ORVEL_HARNESS");
  }
  // Clearing again on teardown keeps the variables out of any test that follows.
  void TearDown() override { SetUp(); }
};

TEST_F(AttributionHeader, APersonaNamesItsRunWithTheNicknameLast) {
  struct Case {
    const char* whoami;
    const char* header;
  } cases[] = {
      {R"({"display_name":"  Bot  ","actor_kind":"persona","persona_slug":" rev "})",
       R"({"spec":"orvel-agents/1","agent":"rev","created_at":"2026-03-01T09:05:05.12Z","model":"m","harness":{"name":"claude-code","version":"2.1.220"},"nickname":"Bot"})"},
      {R"({"actor_kind":"persona","persona_slug":"rev","display_name":" "})",
       R"({"spec":"orvel-agents/1","agent":"rev","created_at":"2026-03-01T09:05:05.12Z","model":"m","harness":{"name":"claude-code","version":"2.1.220"}})"},
      {R"({"actor_kind":"persona","persona_slug":"rev","display_name":7})",
       R"({"spec":"orvel-agents/1","agent":"rev","created_at":"2026-03-01T09:05:05.12Z","model":"m","harness":{"name":"claude-code","version":"2.1.220"}})"},
  };
  for (const Case& c : cases) {
    // Each reply is a persona. The model " m " is trimmed to "m", and the harness is split into
    // name and version. The slug and display name are trimmed, and the nickname comes last. It is
    // left out when the display name is blank or not a string.
    auto header = attribution_header_for(Json::parse(c.whoami), " m ", "claude-code/2.1.220", at(120'000'000));
    ASSERT_TRUE(header.ok()) << header.error().report();
    EXPECT_EQ(header->value_or("(none)"), c.header);
  }
}

TEST_F(AttributionHeader, AUserNeedsNoRunAndGetsNoHeader) {
  // Only actor_kind exactly "persona" gets a header. A user, "Persona" in another case, an array
  // and null all give nullopt. The harness "bad" is not checked then, so it raises no error.
  for (const char* whoami : {R"({"actor_kind":"user"})", R"({"actor_kind":"Persona","persona_slug":"x"})", "[]", "null"}) {
    auto header = attribution_header_for(Json::parse(whoami), std::nullopt, "bad", at(0));
    ASSERT_TRUE(header.ok()) << whoami;
    EXPECT_EQ(*header, std::nullopt) << whoami;
  }
}

TEST_F(AttributionHeader, OptionsWinOverTheEnvironmentEvenWhenBlank) {
  setenv("ORVEL_MODEL", " env-model ", 1);
  // With no option given, the environment value is used, trimmed.
  EXPECT_EQ(env_setting(std::nullopt, "ORVEL_MODEL"), "env-model");
  EXPECT_EQ(env_setting(" given ", "ORVEL_MODEL"), "given");
  // A blank option gives nullopt rather than falling back to the environment.
  EXPECT_EQ(env_setting(" ", "ORVEL_MODEL"), std::nullopt);
  setenv("ORVEL_MODEL", "\xff", 1);
  // An environment value that cannot be read as text counts as absent.
  EXPECT_EQ(env_setting(std::nullopt, "ORVEL_MODEL"), std::nullopt);
}

TEST(ParseHarness, NameSlashVersion) {
  // Spaces around the name, the version and the slash are trimmed.
  auto ok = parse_harness(" claude-code / 2.1 ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "claude-code");
  EXPECT_EQ(ok->second, "2.1");
  // A missing name, a missing version, a second slash or a pair that is blank once trimmed all
  // give the one message below.
  for (const char* bad : {"claude-code", "/2.1", "claude-code/", "a/b/c", " / "}) {
    auto refused = parse_harness(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message(),
              "--harness must use <name>/<version>, for example claude-code/2.1.220");
  }
}

}  // namespace
}  // namespace orvel
