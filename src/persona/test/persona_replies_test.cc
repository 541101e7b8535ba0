// What the persona verbs read out of replies: a persona's grant in a
// repository's list, what is left of it after a revoke, the cells of the
// approval line and the id of a new persona.

#include "src/persona/persona_replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvel {
namespace {

using cli::MergeCapability;
using Json = nlohmann::ordered_json;
using Names = std::vector<std::string>;

// An element qualifies when it is an object whose persona_id is a string equal byte for byte to
// the id, that has a grant_id member, null included, and whose capabilities is an array; the
// result is nullopt when nothing qualifies or the reply is not an array.
TEST(ParseMergeGrant, FirstQualifyingElementForThatPersona) {
  struct Case {
    const char* what;
    const char* reply;
    std::optional<Names> want;
  };
  // Capabilities keep only string entries, unknown names included, and an empty array still counts
  // as a grant, giving an empty list rather than nullopt.
  const Case cases[] = {
      {"not an array", R"({"persona_id": "p1", "grant_id": "g", "capabilities": ["merge"]})",
       std::nullopt},
      {"empty list", "[]", std::nullopt},
      {"the persona's grant",
       R"([{"persona_id": "p0", "grant_id": "g0", "capabilities": ["tags"]},
           {"persona_id": "p1", "grant_id": "g1", "capabilities": ["merge", "main_ff"]}])",
       Names{"merge", "main_ff"}},
      {"id compared byte for byte",
       R"([{"persona_id": "P1", "grant_id": "g", "capabilities": ["tags"]},
           {"persona_id": "p1 ", "grant_id": "g", "capabilities": ["tags"]},
           {"persona_id": 1, "grant_id": "g", "capabilities": ["tags"]}])",
       std::nullopt},
      {"no grant_id or no capabilities array skipped, the next one taken",
       R"([{"persona_id": "p1", "capabilities": ["tags"]},
           {"persona_id": "p1", "grant_id": "g", "capabilities": "merge"},
           {"persona_id": "p1", "grant_id": "g", "capabilities": null},
           "p1", 7, null,
           {"persona_id": "p1", "grant_id": null, "capabilities": ["main_ff"]}])",
       Names{"main_ff"}},
      {"the first of two qualifying elements wins",
       R"([{"persona_id": "p1", "grant_id": "g1", "capabilities": ["merge"]},
           {"persona_id": "p1", "grant_id": "g2", "capabilities": ["tags"]}])",
       Names{"merge"}},
      {"non-string capabilities skipped, unknown names kept",
       R"([{"persona_id": "p1", "grant_id": "g", "capabilities": [1, "admin", null, {}, "tags"]}])",
       Names{"admin", "tags"}},
      {"a grant with no capabilities is still a grant",
       R"([{"persona_id": "p1", "grant_id": "g", "capabilities": []}])", Names{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_merge_grant(Json::parse(c.reply), "p1"), c.want);
  }
}

// Each revoked capability removes every entry with its underscore wire name, so both copies of
// merge go; other entries, unknown ones and the hyphenated main-ff among them, stay in order, and
// an empty revoked list changes nothing.
TEST(RemainingCapabilities, DropsTheWireNamesOfTheRevokedOnes) {
  struct Case {
    Names names;
    std::vector<MergeCapability> revoked;
    Names want;
  };
  const Case cases[] = {
      {{"merge", "tags"}, {MergeCapability::kTags}, {"merge"}},
      {{"merge", "tags"}, {MergeCapability::kTags, MergeCapability::kMerge}, {}},
      {{"main_ff", "varno_integrator", "merge"}, {MergeCapability::kMainFf}, {"varno_integrator", "merge"}},
      {{"varno_integrator"}, {MergeCapability::kVarnoIntegrator}, {}},
      // The command-line spelling is not the service's: it names nothing here.
      {{"main-ff", "main_ff"}, {MergeCapability::kMainFf}, {"main-ff"}},
      {{"admin", "merge", "merge"}, {MergeCapability::kMerge}, {"admin"}},
      {{"tags"}, {}, {"tags"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(remaining_capabilities(c.names, c.revoked), c.want) << Json(c.names).dump();
}

// Only an object with a string id yields it; a numeric, null or missing id, an array, a bare
// string and null all give the same error.
TEST(CreatedPersonaId, TheStringIdElseAnError) {
  EXPECT_EQ(*created_persona_id(Json::parse(R"({"id": "p-9", "slug": "bot"})")), "p-9");
  for (const char* reply : {R"({"id": 9})", R"({"slug": "bot"})", R"({"id": null})",
                            R"(["id"])", R"("p-9")", "null"}) {
    Result<std::string> id = created_persona_id(Json::parse(reply));
    ASSERT_FALSE(id) << reply;
    EXPECT_EQ(id.error().message(), "persona create response did not include id");
  }
}

// Both refusals carry the token id in their text.
TEST(TokenRefusals, NameTheToken) {
  EXPECT_EQ(token_foreign_error("t-1").message(), "token t-1 does not belong to this persona");
  EXPECT_EQ(token_unlabelled_error("t-2").message(),
            "token t-2 has no label; approvals bind to a labelled token \u2014 pass --token-id "
            "for a labelled one");
}

}  // namespace
}  // namespace orvel
