#include "lib/base/utf8.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(Utf8Validation, FindsTheFirstErrorAndItsLength) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> valid_up_to;  // absent: valid
    std::optional<std::size_t> error_len;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"plain ascii", std::nullopt, std::nullopt},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt, std::nullopt},  // é € 😀
      {"\xef\xbf\xbd\xf4\x8f\xbf\xbf", std::nullopt, std::nullopt},          // U+FFFD, U+10FFFF
      {"ab\xff" "cd", 2, 1},
      {"a\xe2\x82(", 1, 2},             // the lead and its one good continuation
      {"\xc0\x80", 0, 1},               // overlong lead byte
      {"\xe0\x80\x80", 0, 1},           // overlong three-byte form
      {"\xed\xa0\x80", 0, 1},           // surrogate
      {"\xf4\x90\x80\x80", 0, 1},       // above U+10FFFF
      {"\xf5\x80", 0, 1},
      {"\x80", 0, 1},                   // lone continuation
      {"ok\xe2\x82", 2, std::nullopt},  // cut off at the end
      {"\xf0\x9f\x98", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const auto err = utf8_error(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.valid_up_to.has_value());
    ASSERT_EQ(err.has_value(), c.valid_up_to.has_value());
    if (!err) continue;
    EXPECT_EQ(err->valid_up_to, *c.valid_up_to);
    EXPECT_EQ(err->error_len, c.error_len);
  }
}

// The validity check skips ASCII a word at a time; a bad or cut-off sequence
// must be seen at any offset, inside a word or in the tail after the last one.
TEST(Utf8Validation, SeesBadBytesAtEveryOffsetOfLongText) {
  for (std::size_t at = 0; at <= 20; ++at) {
    for (const std::string bad : {"\xff", "\xe2\x82", "\xed\xa0\x80", "\xf0\x9f\x98"}) {
      std::string text(20, 'a');
      text.insert(at, bad);
      SCOPED_TRACE(::testing::PrintToString(text));
      EXPECT_FALSE(is_valid_utf8(text));
      text.replace(at, bad.size(), "\xf0\x9f\x98\x80");
      EXPECT_TRUE(is_valid_utf8(text));
    }
  }
}

TEST(Utf8Validation, ErrorMessages) {
  EXPECT_EQ(utf8_error("ab\xff")->message(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_error("a\xe2\x82(")->message(), "invalid utf-8 sequence of 2 bytes from index 1");
  EXPECT_EQ(utf8_error("ok\xe2\x82")->message(), "incomplete utf-8 byte sequence from index 2");
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  const std::string R = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // The example of the Unicode standard's "U+FFFD substitution of maximal subparts".
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xed\xa0\x80", R + R + R},
      {"\xc0\xaf", R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},
      {"\xe0\x80", R + R},
      {"x\xf0\x9f\x98", "x" + R},
      {"\xff\xfe", R + R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

TEST(Utf8Count, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t chars;
  };
  const Case cases[] = {
      {"", 0},
      {"\xc3\xa9", 1},                   // é
      {"a\xf0\x9f\x98\x80" "b", 3},      // emoji counts once
      {"e\xcc\x81", 2},                  // combining mark is its own character
      {"\t\n", 2},
      {"\xff\xfe", 2},                   // each invalid byte as one replacement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(char_count(c.text), c.chars);
  }
  EXPECT_EQ(char_prefix_len("\xc3\xa9\xc3\xa9\xc3\xa9", 2), 4u);
  EXPECT_EQ(char_prefix_len("ab", 5), 2u);
}

TEST(Utf8WhiteSpace, IsExactlyTheUnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Neighbours and look-alikes that are not White_Space.
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                     0x2060, 0xFEFF, 0x3001})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Utf8WhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a b  ", "a b"},
      {"\xe3\x80\x80x\xc2\x85", "x"},            // U+3000 and U+0085
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero-width space stays
      {" \xff ", "\xff"},                        // invalid bytes are not white space
      {"\xc2\xa0\xc3\xa9\xc2\xa0", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
  for (const Case& c : {Case{"  a b \r\n\xe3\x80\x80", "  a b"}, Case{" \t", ""}, Case{"x\xff ", "x\xff"}}) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(trim_trailing_white_space(c.in), c.out);
  }
  EXPECT_TRUE(contains_white_space("a\xe2\x80\xa8" "b"));
  EXPECT_FALSE(contains_white_space("a'b\"c"));
}

TEST(Utf8WhiteSpace, CollapsesEveryRunToOneSpace) {
  struct Case {
    std::string_view text, line;
  };
  const Case cases[] = {
      {"a\nb\t\tc  d", "a b c d"},
      {"  lead and trail \r\n", "lead and trail"},
      {"  ", ""},
      {"", ""},
      // No-break space, ideographic space, line separator, next-line.
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\xC2\x85" "e", "a b c d e"},
      // Neither a zero-width space nor a non-breaking hyphen is White_Space.
      {"a\xE2\x80\x8B" "b \xE2\x80\x91", "a\xE2\x80\x8B" "b \xE2\x80\x91"},
      {"caf\xC3\xA9\n\nol\xC3\xA9", "caf\xC3\xA9 ol\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_white_space(c.text), c.line) << c.text;
}

TEST(Utf8Cut, KeepsTheLongestPrefixOfWholeCharacters) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  const std::string face = "\xf0\x9f\x98\x80";  // four bytes
  struct Case {
    std::string text;
    std::size_t max;
    std::size_t kept;
  };
  const Case cases[] = {
      {std::string(1024, 'a'), 1024, 1024},             // exactly the bound: whole
      {std::string(1025, 'a'), 1024, 1024},
      {std::string(1022, 'a') + euro, 1024, 1022},      // bound inside the character
      {std::string(1023, 'a') + euro, 1024, 1023},
      {std::string(1021, 'a') + euro + "b", 1024, 1024},  // bound right after it
      {"a" + face, 4, 1},
      {"a" + face, 5, 5},
      {face, 0, 0},
      {"", 3, 0},
      // Invalid text: a stray continuation run is cut at the bound, a lead
      // byte that the bound splits is dropped with its tail.
      {std::string(6, '\x80'), 4, 4},
      {"ab\xe2\x82", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(c.text.size() > 8 ? c.text.size() - 8 : 0)) + " max " +
                 std::to_string(c.max));
    const std::string_view cut = utf8_cut(c.text, c.max);
    EXPECT_EQ(cut.size(), c.kept);
    EXPECT_EQ(cut.data(), c.text.data());
  }
}

TEST(Jaro, ScoresByCharacter) {
  struct Case {
    std::string a, b;
    double score;
  };
  const Case cases[] = {
      {"", "", 1.0},
      {"", "top", 0.0},
      {"top", "", 0.0},
      {"top", "top", 1.0},
      {"Top", "top", 7.0 / 9.0},
      {"abc", "xyz", 0.0},
      {"MARTHA", "MARHTA", 0.944444444},
      {"DIXON", "DICKSONX", 0.766666667},
      {"a", "a", 1.0},
      {"ab", "ba", 0.0},  // the window of two characters is zero wide
      // é is one character: a byte-wise comparison would see 5 against 4.
      {"caf\xc3\xa9", "cafe", 5.0 / 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_NEAR(jaro(c.a, c.b), c.score, 1e-6);
    EXPECT_NEAR(jaro(c.b, c.a), c.score, 1e-6);
  }
}

TEST(AsciiCase, LowersOnlyAToZ) {
  // Bytes of other characters stay, so UTF-8 is never split or changed.
  EXPECT_EQ(ascii_lower("HTTPS://Ab-Z@[\x7f]\xc3\x89"), "https://ab-z@[\x7f]\xc3\x89");
  EXPECT_TRUE(ascii_equal_ignore_case("LocalHost", "localhost"));
  EXPECT_FALSE(ascii_equal_ignore_case("\xc3\x89", "\xc3\xa9"));
  EXPECT_FALSE(ascii_equal_ignore_case("local", "localhost"));
}

}  // namespace
}  // namespace orvel
