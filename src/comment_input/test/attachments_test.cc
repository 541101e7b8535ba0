/*
 * Tests the attachment checks from sniffing and declared types through to the text that is
 * uploaded or posted. Pure functions are driven by case tables, each expectation naming the exact
 * message or value. `ReadAttachmentTest` writes real files under a fresh temporary directory, made
 * in `SetUp` and removed in `TearDown`, to test reading: naming from the path, failure chains,
 * permissions, sparse files, endless devices and symbolic links. The last tests build attachments
 * directly with `attachment`, skipping validation, to check links, body appending, upload JSON and
 * error wording.
 */
#include "src/comment_input/attachments.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Leading-byte samples of each kind; the PNG one is built with an explicit length of 8.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);
const std::string kJpeg = "\xFF\xD8\xFF\xE0";
const std::string kGif = "GIF89a";
const std::string kWebp = "RIFF\xFF\xFF\xFF\xFFWEBPVP8 ";

// An error's messages from outermost to innermost.
std::vector<std::string> chain_of(const Error& e) { return e.chain(); }

struct SniffCase {
  std::string bytes;
  std::optional<ImageKind> kind;
};

TEST(SniffImageKind, LeadingBytesAlone) {
  // Each recognised signature is paired with a copy one byte short of it, showing that a partial
  // head is never accepted.
  const SniffCase cases[] = {
      {kPng, ImageKind::Png},
      {kPng.substr(0, 7), std::nullopt},
      {"\xFF\xD8\xFF", ImageKind::Jpeg},
      {"\xFF\xD8", std::nullopt},
      {"GIF87a", ImageKind::Gif},
      {"GIF89a", ImageKind::Gif},
      {"GIF88a", std::nullopt},
      {"GIF89", std::nullopt},
      // The RIFF size field is not read.
      {std::string("RIFF\0\0\0\0WEBP", 12), ImageKind::Webp},
      {"RIFF\0\0\0\0WEB", std::nullopt},
      {"RIFFxxxxWAVE", std::nullopt},
      {"", std::nullopt},
      {"hello, world", std::nullopt},
  };
  for (const SniffCase& c : cases) EXPECT_EQ(sniff_image_kind(c.bytes), c.kind) << c.bytes;
}

TEST(DeclaredImageKind, CaseBlanksAndParametersDoNotMatter) {
  const std::pair<std::string, std::optional<ImageKind>> cases[] = {
      {"image/png", ImageKind::Png},
      {"  IMAGE/PNG ; charset=x", ImageKind::Png},
      {"image/jpeg", ImageKind::Jpeg},
      {"IMAGE/JPG", ImageKind::Jpeg},
      {"image/gif", ImageKind::Gif},
      {"image/webp", ImageKind::Webp},
      {"image/svg+xml", std::nullopt},
      {"image/pngx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [mime, kind] : cases) EXPECT_EQ(declared_image_kind(mime), kind) << mime;
}

TEST(ValidateAttachment, RulesInOrderWithTheirMessages) {
  // Exactly one byte over the limit with a valid PNG head, so only the size rule can fail.
  const std::string png_too_big = kPng + std::string(kAttachmentLimit + 1 - kPng.size(), 'x');
  const struct {
    std::string declared, bytes, message;
  } cases[] = {
      // Emptiness and size come before the declared type is looked at.
      {"text/plain", "", "attachment is empty"},
      {"text/plain", png_too_big, "attachment is 1000001 bytes; the limit is 1000000"},
      {"image/svg+xml", kPng, "declared type image/svg+xml is not a supported image type"},
      {" Image/Bogus ", kPng, "declared type  Image/Bogus  is not a supported image type"},
      {"image/png", "plain text", "attachment is not a png, jpeg, gif, or webp image"},
      {"image/jpeg", kPng, "attachment is really image/png, not the declared image/jpeg"},
      {"image/png", kGif, "attachment is really image/gif, not the declared image/png"},
  };
  for (const auto& c : cases) {
    auto result = validate_attachment(c.declared, c.bytes);
    ASSERT_TRUE(std::holds_alternative<AttachmentError>(result)) << c.message;
    EXPECT_EQ(attachment_error_message(std::get<AttachmentError>(result)), c.message);
  }
}

TEST(ValidateAttachment, AcceptsUpToTheLimitWithItsDigest) {
  // Exactly `kAttachmentLimit` bytes is accepted: the limit is inclusive.
  const std::string png = kPng + std::string(kAttachmentLimit - kPng.size(), '\0');
  auto result = validate_attachment("image/png", png);
  ASSERT_TRUE(std::holds_alternative<ValidatedImage>(result));
  const ValidatedImage& image = std::get<ValidatedImage>(result);
  EXPECT_EQ(image.bytes, png);
  EXPECT_EQ(image.kind, ImageKind::Png);
  EXPECT_EQ(image.sha256, attachment_digest_hex(png));
}

TEST(AttachmentDigest, IsTheFipsVectorInLowercaseHex) {
  EXPECT_EQ(attachment_digest_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ReadAttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvel-attach-XXXXXX").string();
    // `mkdtemp` fills in the "XXXXXX" in place, hence the writable buffer.
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(ReadAttachmentTest, ReadsCheckedBytesNameAndDigest) {
  // A nested directory and a space in the name; the name is the stem alone.
  const std::string path = file("shots/login page.png", kPng + "rest");
  auto read = read_attachment(path);
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->name, "login page");
  EXPECT_EQ(read->path, path);
  EXPECT_EQ(read->bytes, kPng + "rest");
  EXPECT_EQ(read->kind, ImageKind::Png);
  EXPECT_EQ(read->sha256, attachment_digest_hex(kPng + "rest"));
}

TEST_F(ReadAttachmentTest, TheNameIsTheTrimmedStem) {
  // The last extension is dropped, a leading-dot name is kept whole, blanks are trimmed, and an
  // empty result or invalid UTF-8 gives "attachment".
  const std::pair<std::string, std::string> cases[] = {
      {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},
      {"noext", "noext"},
      {"trailing.", "trailing"},
      {" spaced .png", "spaced"},
      {"   .png", "attachment"},
      {"[x] y.png", "[x] y"},
      {"caf\xC3\xA9.gif", "caf\xC3\xA9"},
      {"bad\xFF.png", "attachment"},
  };
  for (const auto& [name, stem] : cases) {
    auto read = read_attachment(file(name, kGif));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error().report();
    EXPECT_EQ(read->name, stem) << name;
  }
}

TEST_F(ReadAttachmentTest, FailuresNameThePathAsGiven) {
  const std::string empty = file("empty.png", "");
  const std::string text = file("notes.png", "just text");
  const std::string short_jpeg = file("short.jpg", "\xFF\xD8");
  const std::string big = file("big.png", kPng + std::string(kAttachmentLimit + 1 - kPng.size(), 'x'));
  const std::string missing = (dir_ / "missing.png").string();
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {empty, {empty + " is not a png, jpeg, gif, or webp image"}},
      {text, {text + " is not a png, jpeg, gif, or webp image"}},
      {short_jpeg, {short_jpeg + " is not a png, jpeg, gif, or webp image"}},
      {big, {big + ": attachment is 1000001 bytes; the limit is 1000000"}},
      {missing, {"attachment not found: " + missing}},
      {dir_.string(), {"read attachment " + dir_.string(), "Is a directory (os error 21)"}},
  };
  for (const auto& [path, chain] : cases) {
    auto read = read_attachment(path);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(chain_of(read.error()), chain);
  }
}

TEST_F(ReadAttachmentTest, AnUnreadableFileIsAReadFailureNotAMissingOne) {
  // Permissions do not stop root, so the check would not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = file("locked.png", kPng);
  // With no permissions the open fails with EACCES, reported as a read failure, not as a missing
  // file.
  fs::permissions(path, fs::perms::none);
  auto read = read_attachment(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "read attachment " + path);
  EXPECT_EQ(read.error().os_code(), EACCES);
}

TEST_F(ReadAttachmentTest, AHugeSparseFileFailsWithItsFullLength) {
  // 50 MB that take no disk space: the check must come from the length, as
  // only the first megabyte is ever read.
  const std::string path = file("huge.png", kPng);
  // Extending the file leaves a hole, so its length is 50 MB while its only data is the PNG head.
  fs::resize_file(path, 50'000'000);
  auto read = read_attachment(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), path + ": attachment is 50000000 bytes; the limit is 1000000");
}

TEST_F(ReadAttachmentTest, AnEndlessDeviceIsReadOnlyToTheBound) {
  // The device has no useful length; its zeros fail the sniff rather than the size rule.
  auto read = read_attachment("/dev/zero");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "/dev/zero is not a png, jpeg, gif, or webp image");
}

TEST_F(ReadAttachmentTest, ALinkIsFollowedAndNamesTheImage) {
  const std::string target = file("real-name.png", kPng);
  const fs::path link = dir_ / "shown.png";
  // The name comes from the link's own path, not from the target's.
  fs::create_symlink(target, link);
  auto read = read_attachment(link.string());
  ASSERT_TRUE(read.ok()) << read.error().report();
  EXPECT_EQ(read->name, "shown");
  EXPECT_EQ(read->path, link.string());
  EXPECT_EQ(attachment_upload_body(*read)["name"], "shown.png");

  const fs::path dangling = dir_ / "dangling.png";
  // A link to a file that does not exist is reported as not found, naming the link.
  fs::create_symlink(dir_ / "gone.png", dangling);
  auto broken = read_attachment(dangling.string());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "attachment not found: " + dangling.string());
}

TEST_F(ReadAttachmentTest, ReadingStopsAtTheFirstBadPath) {
  const std::string first = file("a.png", kPng);
  const std::string second = (dir_ / "missing.png").string();
  const std::string third = file("c.gif", "not an image");
  // No paths is success with an empty list.
  auto none = read_attachments({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The second path stops the reading; the third, which would also fail, is never reported.
  auto read = read_attachments({first, second, third});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "attachment not found: " + second);

  // The result keeps the order of the paths given.
  auto both = read_attachments({file("b.webp", kWebp), first});
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].kind, ImageKind::Webp);
  EXPECT_EQ((*both)[1].kind, ImageKind::Png);
}

// Builds an attachment without validation, so its bytes need not be an image.
CommentAttachment attachment(std::string name, std::string path, std::string bytes, ImageKind kind) {
  std::string digest = attachment_digest_hex(bytes);
  return {std::move(name), std::move(path), std::move(bytes), std::move(digest), kind};
}

TEST(AttachmentLinks, PointAtEachServiceByDigest) {
  const std::vector<CommentAttachment> attachments = {
      attachment("[x] y", "[x] y.png", "abc", ImageKind::Png),
      attachment("b (1)", "b (1).gif", "", ImageKind::Gif),
  };
  const std::string abc = attachment_digest_hex("abc");
  const std::string empty = attachment_digest_hex("");
  // The owner and name go into the link verbatim, spaces and "%" included; "[x] y" loses its
  // brackets as alt text.
  EXPECT_THAT(predicted_attachment_links(attachments, "o w", "n%"),
              ::testing::ElementsAre("![x y](/v1/repos/o w/n%/comment-images/" + abc + ")",
                                     "![b (1)](/v1/repos/o w/n%/comment-images/" + empty + ")"));
  EXPECT_THAT(tamsy_attachment_links(attachments),
              ::testing::ElementsAre("![x y](/v1/tamsy/comment-images/" + abc + ")",
                                     "![b (1)](/v1/tamsy/comment-images/" + empty + ")"));
  // The address is inserted as given, parentheses and all; the run "[[" and the run "]]" are
  // dropped, leaving "a".
  EXPECT_EQ(attachment_markdown_link("[[a]]", "u(v)"), "![a](u(v))");
}

// A file's name is whatever its maker chose: in the alt text it stays on the
// link's line and carries no markup a renderer would act on.
TEST(AttachmentLinks, TheAltTextIsOneLineOfPlainText) {
  // Line breaks include U+2028 and NEL; HTML angle brackets, Markdown emphasis, backslashes, "&"
  // and "|" are removed, each run becoming one space, with blanks at the ends dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"login page", "login page"},
      {"b (1)", "b (1)"},
      {"shot\n# Heading", "shot # Heading"},
      {"a\r\n\tb", "a b"},
      {"x<img src=x onerror=alert(1)>", "x img src=x onerror=alert(1)"},
      {"**bold** _it_ `code` ~s~", "bold it code s"},
      {"a\\", "a"},
      {"&amp; | t", "amp; t"},
      {"line\xE2\x80\xA8sep\xC2\x85nel", "line sep nel"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"<>[]", "attachment"},
      {"", "attachment"},
  };
  for (const auto& [name, alt] : cases)
    EXPECT_EQ(attachment_markdown_link(name, "u"), "![" + alt + "](u)") << name;
}

TEST(AppendAttachmentLinks, BlankLineBeforeEachAndNoTrailingWhiteSpace) {
  const struct {
    std::string body;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"body \n\t\n", {}, "body \n\t\n"},
      {"body\n", {"![a](1)", "![b](2)"}, "body\n\n![a](1)\n\n![b](2)"},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 are white space too.
      {"body \xE3\x80\x80\xC2\xA0\n  ", {"L"}, "body\n\nL"},
      {"caf\xC3\xA9", {"L"}, "caf\xC3\xA9\n\nL"},
      {"", {"L"}, "\n\nL"},
      {" \n ", {"L"}, "\n\nL"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_attachment_links(c.body, c.lines), c.expected);
}

TEST(AttachmentUploadBody, KeepsTheFileNameAndPadsTheBase64) {
  // The upload name is the path's file name with its extension and case kept; the mime follows the
  // kind; the base64 is padded.
  const auto cat = attachment("cat", "photos/cat.JPG", "\xFF\xD8\xFF\xE0", ImageKind::Jpeg);
  const nlohmann::ordered_json body = attachment_upload_body(cat);
  EXPECT_EQ(body.dump(), R"({"name":"cat.JPG","mime":"image/jpeg","data_base64":"/9j/4A=="})");

  // A trailing slash yields the last real component; "..", "/" and invalid UTF-8 give
  // "attachment"; blanks are kept, unlike in the alt text.
  const std::pair<std::string, std::string> names[] = {
      {"a/b/", "b"}, {"x/..", "attachment"}, {"/", "attachment"}, {"bad\xFF.png", "attachment"},
      {" sp .png", " sp .png"},
  };
  for (const auto& [path, name] : names)
    EXPECT_EQ(attachment_upload_body(attachment("n", path, "x", ImageKind::Png))["name"], name) << path;
}

TEST(AttachmentErrors, ShowPathsInDisplayForm) {
  // An invalid byte in a path is shown as U+FFFD in the message.
  EXPECT_EQ(upload_missing_url_error("a\xFF.png").message(), "upload of a\xEF\xBF\xBD.png returned no url");
  EXPECT_EQ(attachment_error_context("p.png", {AttachmentError::Empty{}}).chain(),
            std::vector<std::string>{"p.png: attachment is empty"});
}

}  // namespace
}  // namespace orvel
