// The release manifest as the install site publishes it, and the decisions
// taken from it alone: versions and the download's digest.

#include "src/update/manifest.h"

#include <cctype>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvel {
namespace {

using ::testing::HasSubstr;

// The digest of the three bytes "abc".
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

VersionManifest with_digest(std::optional<std::string> digest) {
  VersionManifest m;
  m.version = "0.12.0";
  m.platforms["linux-x64"] = PlatformEntry{std::move(digest)};
  return m;
}

TEST(ParseVersion, ReadsTheFirstThreeNumbersOnly) {
  struct Case {
    std::string_view text;
    std::optional<VersionTriple> want;
  } cases[] = {
      {" v0.11.7 ", VersionTriple{0, 11, 7}},
      {"1.2.3.4", VersionTriple{1, 2, 3}},
      {"1.2.3-beta", VersionTriple{1, 2, 3}},
      {"1.2.3+abc", VersionTriple{1, 2, 3}},
      {"18446744073709551615.0.0", VersionTriple{18446744073709551615u, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"0.11", std::nullopt},
      {"0.11.x", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.2. 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << "'" << c.text << "'";
}

TEST(VersionManifestDecoding, OptionalPartsAndRepeatedKeys) {
  auto only = json::decode_text<VersionManifest>(R"( {"version":"0.12.0","future":{"x":[1]}} )");
  ASSERT_TRUE(only) << only.error().report();
  EXPECT_EQ(only->version, "0.12.0");
  EXPECT_EQ(only->notes_url, std::nullopt);
  EXPECT_TRUE(only->platforms.empty());

  auto later = json::decode_text<VersionManifest>(
      R"({"version":"1","notes_url":null,"platforms":{"linux-x64":{"sha256":"a"},"linux-x64":{"sha256":"b"}}})");
  ASSERT_TRUE(later) << later.error().report();
  EXPECT_EQ(platform_sha256(*later, "linux-x64"), "b");
  EXPECT_EQ(platform_sha256(*later, "Linux-x64"), std::nullopt);

  struct Refused {
    const char* text;
    const char* cause;
  } refused[] = {
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
      {R"({"version":"1","platforms":{"linux-x64":{"sha256":"a","sha256":"b"}}})", "duplicate field `sha256`"},
      {R"({"version":1})", "invalid type"},
      {R"({"version":"1","platforms":null})", "invalid type"},
      {R"({"version":"1"} x)", "trailing characters"},
  };
  for (const Refused& r : refused) {
    auto m = json::decode_text<VersionManifest>(r.text);
    ASSERT_FALSE(m) << r.text;
    EXPECT_THAT(m.error().message(), HasSubstr(r.cause)) << r.text;
  }
}

TEST(VerifyDownloadSha256, MatchesThePublishedDigestInAnyCase) {
  const std::string upper = [] {
    std::string s(kAbcDigest);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  for (const std::string& published : {std::string(kAbcDigest), upper, std::string(kAbcDigest) + "\n",
                                       " \t" + std::string(kAbcDigest)}) {
    EXPECT_TRUE(verify_download_sha256(with_digest(published), "abc")) << published;
  }
}

TEST(VerifyDownloadSha256, AMismatchNamesBothDigests) {
  const std::string published = std::string(kAbcDigest) + "\n";
  Status s = verify_download_sha256(with_digest(published), "abd");
  ASSERT_FALSE(s);
  // Quoted as published, on the error's one line.
  EXPECT_EQ(s.error().message(),
            "download integrity check failed for linux-x64: expected sha256 " + std::string(kAbcDigest) +
                "\uFFFD, got " +
                "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9" +
                ". The update was aborted and your installed orvel is unchanged.");
  EXPECT_FALSE(verify_download_sha256(with_digest(std::string(kAbcDigest) + "0"), "abc"));
  EXPECT_FALSE(verify_download_sha256(with_digest(std::string(kAbcDigest.substr(1))), "abc"));
}

TEST(VerifyDownloadSha256, NoPublishedDigestIsNotCheckedHere) {
  EXPECT_TRUE(verify_download_sha256(with_digest(std::nullopt), "anything"));
  EXPECT_TRUE(verify_download_sha256(VersionManifest{"0.12.0", std::nullopt, {}}, "anything"));
}

}  // namespace
}  // namespace orvel
