#include "lib/base/uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

constexpr Uuid kExpected{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                         0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(ParseUuid, EveryUsualFormGivesTheSameBytes) {
  for (const char* text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10b1-426F-9247-BB680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
       }) {
    SCOPED_TRACE(text);
    Result<Uuid> parsed = parse_uuid(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(*parsed, kExpected);
  }
}

TEST(ParseUuid, RefusalsSayWhatIsWrong) {
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-",
       "invalid length: expected length 32 for simple format, found 37"},
      // Thirty-six digits are the hyphenated length without a single hyphen.
      {"67e5504410b1426f9247bb680e5fe0c8abcd", "invalid group length"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length"},
      {"67e5504410b1426f-247bb680e5fe0c8",
       "invalid character: a simple UUID holds no `-`, found one at 17"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `z` at 36"},
      // The prefix counts in lower case only, and braces only around the
      // hyphenated form.
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `U` at 1"},
      {"{67e5504410b1426f9247bb680e5fe0c8}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `{` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `\xc3\xa9` at 35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Uuid> parsed = parse_uuid(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.reason);
  }
}

TEST(FormatUuid, WritesLowercaseHyphenatedWhateverTheFormRead) {
  EXPECT_EQ(format_uuid(kExpected), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(format_uuid(*parse_uuid("{67E55044-10B1-426F-9247-BB680E5FE0C8}")),
            "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // Nibbles at both ends of a byte and the all-ones value keep their digits.
  Uuid ends{};
  ends.front() = 0x0f;
  ends.back() = 0xf0;
  EXPECT_EQ(format_uuid(ends), "0f000000-0000-0000-0000-0000000000f0");
  Uuid ones;
  ones.fill(0xff);
  EXPECT_EQ(format_uuid(ones), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

}  // namespace
}  // namespace orvel
