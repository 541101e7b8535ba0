/*
 * Tests the comment decoders. Absent keys take their defaults and unknown keys are ignored. Any
 * bad member at any depth fails the whole list with a single message. An author is either null or
 * a record.
 */
#include "src/tamsy/cards/comment_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvel {
namespace {

using nlohmann::ordered_json;

// The first comment has a null author and an unknown nested key, zz. It still equals a default
// CommentDto given only id and created_at.
TEST(CommentRecordsTest, ACommentWithOnlyItsRequiredKeysTakesTheDefaults) {
  auto comments = deserialize_comments(ordered_json::parse(
      R"([{"id":"c1","created_at":"t","author":null,"zz":{"deep":[1]}},{"id":"c2","created_at":"t","score":-4,"replies":[]}])"));
  ASSERT_TRUE(comments.ok()) << comments.error().message();
  CommentDto expected;
  expected.id = "c1";
  expected.created_at = "t";
  EXPECT_EQ((*comments)[0], expected);
  EXPECT_EQ((*comments)[1].score, -4);
}

// Each case has exactly one defect, placed at different depths, including a created_at three
// levels down in replies.
TEST(CommentRecordsTest, TheFirstBadMemberAnywhereFailsTheWholeList) {
  struct Case {
    const char* json;
    std::string error;
  } cases[] = {
      {R"([{"id":"c","created_at":"t","author":{"kind":"human"}}])", "missing field `display_name`"},
      {R"([{"id":"c","created_at":"t","upvotes":null}])", "invalid type: null, expected i64"},
      {R"([{"id":"c","created_at":"t","own":null}])", "invalid type: null, expected a boolean"},
      {R"([{"id":"c","created_at":"t","replies":null}])", "invalid type: null, expected a sequence"},
      {R"([{"body":"x"}])", "missing field `id`"},
      {R"([{"id":"c"}])", "missing field `created_at`"},
      {R"([{"id":"c","created_at":"t","replies":[{"id":"d","created_at":"t","replies":[{"id":"e","created_at":5}]}]}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"id":"c","created_at":"t","upvotes":9223372036854775808}])", ""},
      {R"([3])", "invalid type: integer `3`, expected struct CommentDto"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto comments = deserialize_comments(ordered_json::parse(c.json));
    ASSERT_FALSE(comments.ok()) << c.json;
    // An empty expected message checks only that decoding fails; the integer 2^63, just past the
    // i64 range, is tested this way.
    if (!c.error.empty()) {
      EXPECT_EQ(comments.error().message(), c.error) << c.json;
    }
  }
}

// Null gives an empty optional. A record fills kind and display_name whatever the key order and
// despite the extra key. A bare string fails.
TEST(CommentRecordsTest, AnAuthorIsNullOrARecord) {
  EXPECT_EQ(deserialize_comment_author(nullptr).value(), std::nullopt);
  EXPECT_EQ(deserialize_comment_author(ordered_json::parse(R"({"display_name":"A","kind":"bot","x":1})")).value(),
            (CommentAuthorDto{"bot", "A"}));
  EXPECT_FALSE(deserialize_comment_author(ordered_json("ann")).ok());
}

}  // namespace
}  // namespace orvel
