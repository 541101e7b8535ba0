#include "lib/base/nfc.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(NfcTest, ComposesCanonicalSequencesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"e\xCC\x81", "\xC3\xA9"},                  // e + combining acute → é
      {"\xC3\xA9", "\xC3\xA9"},                   // already composed
      {"\xE2\x84\xAB", "\xC3\x85"},               // ANGSTROM SIGN is a singleton → Å
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},           // the fi ligature is only a compatibility form
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_nfc(c.in), c.out) << c.in;
}

TEST(NfcTest, RefusesBytesThatAreNotUtf8) {
  EXPECT_EQ(to_nfc("a\xFF"), std::nullopt);
  EXPECT_EQ(to_nfc("\xED\xA0\x80"), std::nullopt);  // a surrogate
}

}  // namespace
}  // namespace orvel
