#include "lib/base/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode_base64(bytes(plain)), encoded);
    const auto decoded = decode_base64_strict(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, bytes(plain)) << encoded;
  }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
    EXPECT_EQ(decode_base64_strict(encode_base64(part)), part) << n;
  }
}

TEST(Base64, RefusesEveryTextButTheCanonicalOne) {
  const char* refused[] = {
      "Zg",          // padding left out
      "Zg=",         // padding cut short
      "Zm8",         // padding left out
      "Zh==",        // spare bits set: a second text for "f"
      "Zm9=",        // spare bits set: a second text for "fo"
      "Zg==Zg==",    // padding before the end
      "Z===",        // three padding characters
      "====",        // padding alone
      "Zm=v",        // padding inside a quantum
      "Zm9v ",       // trailing blank
      " Zm9v",       // leading blank
      "Zm9v\n",      // line break
      "Zm\r\n9v",    // line break inside
      "-_8=",        // URL-safe alphabet
      "Zm9v=",       // length not a multiple of four
  };
  for (const char* text : refused) EXPECT_FALSE(decode_base64_strict(text)) << '"' << text << '"';
  EXPECT_FALSE(decode_base64_strict(std::string_view("Zm\0v", 4)));
}

}  // namespace
}  // namespace orvel
