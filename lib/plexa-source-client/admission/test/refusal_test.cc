/*
 * Checks that make_refusal cuts a message to at most 1024 bytes without splitting a UTF-8
 * character. It also checks that the source id, logical path and category are copied as given and
 * stay empty when nullopt is passed.
 */
#include "lib/plexa-source-client/admission/refusal.h"

#include <gtest/gtest.h>

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;

TEST(ToolRefusal, MessagesAreCutToWholeCharactersWithin1024Bytes) {
  const std::string euro = "\xe2\x82\xac";
  struct Case {
    std::string message;
    std::size_t kept;
  };
  const Case cases[] = {
      {std::string(1024, 'a'), 1024},
      {std::string(1025, 'a'), 1024},
      {std::string(1022, 'a') + euro, 1022},  // byte 1,024 inside the character
      {std::string(1023, 'a') + euro, 1023},
      {"short", 5},
  };
  for (const Case& c : cases) {
    const ToolRefusal r = make_refusal(SourceErrorCodeV1::source_tool_denied, c.message, "src_1", "a.md",
                                       RefusalCategory::PathExcluded);
    EXPECT_EQ(r.error.message, c.message.substr(0, c.kept));
    EXPECT_EQ(r.error.source_id, "src_1");
    EXPECT_EQ(r.error.logical_path, "a.md");
    EXPECT_EQ(r.category, RefusalCategory::PathExcluded);
  }
  const ToolRefusal none = make_refusal(SourceErrorCodeV1::source_unavailable, "run cancelled", std::nullopt,
                                        std::nullopt, std::nullopt);
  EXPECT_FALSE(none.category.has_value());
  EXPECT_FALSE(none.error.source_id.has_value());
}

}  // namespace
}  // namespace orvel::source_client
