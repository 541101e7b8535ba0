/*
 * Checks that a RecordWithout form writes a WireError exactly as the record's own writer would,
 * minus the keys it names, and that naming a key the record lacks aborts the program.
 */
#include "lib/base/json/record.h"

#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "lib/base/json/test/test_records.h"

namespace orvel::json::testing {
namespace {

// Runs the form's writer into a fresh JsonWriter and returns the finished text.
std::string written(const RecordWithout<WireError>& form, const WireError& e) {
  JsonWriter w;
  form.write(w, e);
  return w.take();
}

// The members kept are written as the record's own writer writes them, in
// its order, absent optionals left out; only the members named go.
TEST(RecordWithout, LeavesOutOnlyTheMembersItNames) {
  const WireError full{ErrorCode::kSourceChanged, "m\n", "s", "p"};
  const WireError bare{ErrorCode::kToolDenied, "m", std::nullopt, std::nullopt};
  struct Case {
    std::initializer_list<std::string_view> left_out;
    const WireError& error;
    const char* text;
  };
  // The message "m\n" comes out escaped as \n. With `bare`, leaving out source_id changes nothing,
  // since both of its optionals are absent and already omitted.
  const Case cases[] = {
      {{}, full, R"({"code":"source_changed","message":"m\n","source_id":"s","logical_path":"p"})"},
      {{"message"}, full, R"({"code":"source_changed","source_id":"s","logical_path":"p"})"},
      {{"code", "logical_path"}, full, R"({"message":"m\n","source_id":"s"})"},
      {{"source_id"}, bare, R"({"code":"source_tool_denied","message":"m"})"},
      {{"code", "message", "source_id", "logical_path"}, full, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(RecordWithout<WireError>(c.left_out), c.error), c.text);
  }
  // An empty key list gives the same text as encode_compact.
  EXPECT_EQ(written(RecordWithout<WireError>({}), full), encode_compact(full));
}

TEST(RecordWithoutDeathTest, AKeyThatNamesNoMemberStopsTheProgram) {
  // "source" names no member, since the member is source_id, so construction must abort even
  // though "message" is valid.
  EXPECT_DEATH(RecordWithout<WireError>({"message", "source"}), "");
}

}  // namespace
}  // namespace orvel::json::testing
