/*
 * Tests the one-shot sha256 digest, its "sha256:"-prefixed lowercase hex form and the streaming
 * Sha256 class against fixed digests for empty, short, multi-block and million-byte inputs. It
 * also checks that the two one-shot forms agree and that to_lower_hex writes bytes in order.
 */
#include "lib/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/hex.h"

namespace orvel {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(to_lower_hex(sha256(c.input)), c.hex);
    EXPECT_EQ(sha256_prefixed(c.input), "sha256:" + c.hex);
  }
}

// Pieces that straddle the 64-byte block boundary in every way give the
// digest of the whole, and finishing starts a fresh hash.
TEST(Sha256, StreamedPiecesEqualTheWholeAndFinishResets) {
  std::string text;
  // The i * 7 products wrap modulo 256 in the char cast, giving 300 varied bytes: four full
  // 64-byte blocks plus 44.
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 7));
  const Sha256Digest whole = sha256(text);
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 h;
    // substr clamps at the end, so the last piece can be short; with 63 that is four pieces of 63
    // and one of 48.
    for (std::size_t at = 0; at < text.size(); at += piece) h.update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(h.finish(), whole) << piece;
    // A second finish with no update in between must equal the empty digest.
    EXPECT_EQ(h.finish(), sha256("")) << piece;
  }
}

TEST(LowerHex, HighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_lower_hex(bytes), "000fa5ff");
  // An empty span gives an empty string.
  EXPECT_EQ(to_lower_hex({}), "");
}

}  // namespace
}  // namespace orvel
