/*
 * Tests that parse_uuid turns every accepted text form into the same sixteen bytes and refuses
 * other text with an exact message, and that format_uuid always writes lower-case hyphenated text.
 * The uuid_v7 tests check the byte layout: 48 bits of milliseconds, then the version and variant
 * bits over the random bits. The last test checks the same layout in text made by new_uuid_v7_text
 * against the wall clock read around the calls.
 */
#include "lib/base/uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {
namespace {

// The bytes, in order, that the hex digits of every accepted text in the first test spell.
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
    // ASSERT ends the case before *parsed is read from a failed Result; the streamed message shows
    // why parse_uuid refused.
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
  // Reasons are compared whole, and the positions in them are one-based characters. The `z` at
  // zero-based index 35 is reported at 36, and the two-byte é after 34 characters is reported at
  // 35 as one character.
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

TEST(UuidV7, TimeFirstThenVersionAndVariantOverTheRandomBits) {
  // 2022-02-22 19:22:22 UTC, the example of RFC 9562; random bits all ones
  // and all zeros, so that a mask that leaks or clears a bit shows.
  const std::uint64_t ms = 0x017F22E279B0;
  // The ten random bytes fill bytes 6 to 15. Byte 6 keeps its low nibble under version 7, so 0xff
  // becomes 0x7f. Byte 8 keeps its low six bits under variant 10, so 0xff & 0x3f | 0x80 gives
  // 0xbf.
  const Uuid ones = uuid_v7(ms, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  EXPECT_EQ(ones, (Uuid{0x01, 0x7f, 0x22, 0xe2, 0x79, 0xb0, 0x7f, 0xff, 0xbf, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0xff, 0xff}));
  const Uuid zeros = uuid_v7(ms, {});
  EXPECT_EQ(zeros, (Uuid{0x01, 0x7f, 0x22, 0xe2, 0x79, 0xb0, 0x70, 0x00, 0x80, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00}));
  // Only 48 bits of time fit; the rest is not carried into the version.
  EXPECT_EQ(uuid_v7(0xABCD'0000'0000'0001, {})[6], 0x70);
  // The low 48 bits of 0xABCD'0000'0000'0001 are 0x000000000001, so byte 5 is 0x01 and the 0xABCD
  // above is dropped.
  EXPECT_EQ(uuid_v7(0xABCD'0000'0000'0001, {})[5], 0x01);
}

TEST(UuidV7, NewTextIsLowercaseHyphenatedFreshAndOfNow) {
  // Hyphenated (parse_uuid holds the groups to 8-4-4-4-12), lower case,
  // version 7 and variant 10.
  const auto has_v7_form = [](const std::string& text) {
    // Index 14 is the first digit of the third group and holds the version. Index 19 starts the
    // fourth group, whose top bits 10 allow only 8, 9, a or b.
    return text.size() == 36 && parse_uuid(text).ok() &&
           text.find_first_not_of("0123456789abcdef-") == std::string::npos && text[14] == '7' &&
           std::string_view("89ab").find(text[19]) != std::string_view::npos;
  };
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Wall-clock milliseconds are read before and after both calls, so the time written into the
  // UUID must lie between them.
  const auto before = now_ms();
  Result<std::string> first = new_uuid_v7_text();
  Result<std::string> second = new_uuid_v7_text();
  const auto after = now_ms();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(has_v7_form(*first)) << *first;
  EXPECT_TRUE(has_v7_form(*second)) << *second;
  // Both calls may fall in the same millisecond, so they can differ only through their random
  // bits.
  EXPECT_NE(*first, *second);

  Result<Uuid> parsed = parse_uuid(*first);
  ASSERT_TRUE(parsed.ok());
  std::int64_t ms = 0;
  // Rebuilds the 48-bit big-endian time from the first six bytes; 01 7f 22 e2 79 b0 gives
  // 0x017F22E279B0.
  for (int i = 0; i < 6; ++i) ms = ms << 8 | (*parsed)[i];
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

}  // namespace
}  // namespace orvel
