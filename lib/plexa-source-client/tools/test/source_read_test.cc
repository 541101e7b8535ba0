#include "lib/plexa-source-client/tools/source_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/hooked_file_system.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/source_search.h"
#include "lib/plexa-source-client/tools/source_structure.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::ToolSource;

SourceReadArgumentsV1 whole(std::string path) { return {std::move(path), std::nullopt, std::nullopt}; }
SourceReadArgumentsV1 lines(std::string path, std::uint32_t from, std::uint32_t to) {
  return {std::move(path), SourceLocationV1{from, to}, std::nullopt};
}
SourceReadArgumentsV1 bytes(std::string path, std::uint64_t from, std::uint64_t to) {
  return {std::move(path), std::nullopt, SourceByteRangeV1{from, to}};
}

const std::string& text_of(const ToolOutput& output) {
  return std::get<SourceTextPayloadV1>(output.result.payload).text;
}

TEST(ContentHelpers, LinesBoundariesAndHashes) {
  EXPECT_EQ(index_lines(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(index_lines("a\nb\n"), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(index_lines("a\r\nb"), (std::vector<std::uint64_t>{0, 3})) << "only the line feed ends a line";
  EXPECT_EQ(index_lines("\n\n"), (std::vector<std::uint64_t>{0, 1}));

  const std::string text = "a\xe2\x82\xac" "b";  // a € b: bytes 0, 1..3, 4
  EXPECT_EQ(slice_on_char_boundaries(text, 2, 3), "\xe2\x82\xac") << "start back, end forward";
  EXPECT_EQ(slice_on_char_boundaries(text, 1, 4), "\xe2\x82\xac");
  EXPECT_EQ(slice_on_char_boundaries(text, 0, 99), text);
  EXPECT_EQ(slice_on_char_boundaries(text, 7, 9), "");

  EXPECT_EQ(content_hash("hello\n"), "sha256:5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
  std::string zero_late(9000, 'x');
  zero_late[9000 - 1] = '\0';
  EXPECT_TRUE(std::holds_alternative<TextFile>(decode_text(zero_late))) << "a zero byte past 8,192 is text";
  EXPECT_TRUE(std::holds_alternative<Binary>(decode_text(std::string("ab\0\xff", 4)))) << "zero test first";
  EXPECT_TRUE(std::holds_alternative<NotUtf8>(decode_text("\xff")));
}

TEST(SourceRead, SelectsLinesAndBytesWithTheirLocations) {
  ToolSource s;
  s.tree.write("two.md", "a\nb\n");
  s.tree.write("empty.md", "");
  s.tree.write("euro.md", "x\n\xe2\x82\xac\n");
  struct Case {
    const char* why;
    SourceReadArgumentsV1 args;
    std::string text;
    SourceLocationV1 location;
  };
  const Case cases[] = {
      {"end line clamped to the last", lines("two.md", 2, 5), "b\n", {2, 2}},
      {"first line", lines("two.md", 1, 1), "a\n", {1, 1}},
      {"whole file", whole("two.md"), "a\nb\n", {1, 2}},
      {"empty file, lines", lines("empty.md", 1, 1), "", {1, 1}},
      {"empty file, whole", whole("empty.md"), "", {1, 1}},
      {"byte range inside a character starts at its first byte", bytes("euro.md", 3, 5), "\xe2\x82\xac", {2, 2}},
      {"byte range", bytes("two.md", 2, 3), "b", {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = tool_source_read(s.context(), c.args, std::nullopt);
    ASSERT_TRUE(read.ok()) << read.error().error.message;
    EXPECT_EQ(text_of(*read), c.text);
    EXPECT_EQ(read->result.location, c.location);
    EXPECT_EQ(read->returned_bytes, c.text.size());
    EXPECT_EQ(read->result.logical_path, c.args.logical_path);
    ASSERT_EQ(read->evidence.size(), 1u);
    EXPECT_EQ(read->evidence[0].payload, c.text);
    EXPECT_EQ(read->evidence[0].location, c.location);
    EXPECT_EQ(read->evidence[0].content_hash, read->result.content_hash);
  }
  auto past = tool_source_read(s.context(), lines("two.md", 3, 3), std::nullopt);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().error.message, "the requested line range starts past the end of the file");
  EXPECT_FALSE(past.error().error.logical_path.has_value());
  EXPECT_EQ(past.error().error.source_id, "src-1");
}

// The key rule follows the bytes, not the name asked for: a link with an
// ordinary name to a key file, and a combined PEM file whose key comes after
// more than a sniff's worth of certificates, are refused by every tool that
// hands out content; a plain file behind a link still reads.
TEST(SourceRead, KeysStayRefusedByEveryPathToTheirBytes) {
  ToolSource s;
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";
  std::string chain;
  while (chain.size() <= kBinarySniffBytes)
    chain += "-----BEGIN CERTIFICATE-----\n" + std::string(1000, 'M') + "\n-----END CERTIFICATE-----\n";
  s.tree.write("server.key", key);
  s.tree.symlink("server.key", "notes.md");
  s.tree.write("combined.pem", chain + key);
  s.tree.write("plain.md", "# BEGIN here\n");
  s.tree.symlink("plain.md", "link.md");
  s.evidence_ids = {"ev-1", "ev-2", "ev-3"};
  for (const std::string path : {"notes.md", "combined.pem"}) {
    SCOPED_TRACE(path);
    for (const auto& args : {whole(path), lines(path, 1, 2)}) {
      auto read = tool_source_read(s.context(), args, std::nullopt);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().error.message, "file contains private key material");
    }
    auto outline = tool_source_structure(s.context(), SourceStructureArgumentsV1{path});
    ASSERT_FALSE(outline.ok());
    EXPECT_EQ(outline.error().error.message, "file contains private key material");
  }
  auto plain = tool_source_read(s.context(), whole("link.md"), std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().error.message;
  EXPECT_EQ(text_of(*plain), "# BEGIN here\n");
  auto found = tool_source_search(s.context(), SourceSearchArgumentsV1{"BEGIN", std::nullopt, 3}, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().error.message;
  const auto& matches = std::get<SourceMatchesPayloadV1>(found->result.payload).matches;
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].logical_path, "plain.md");
}

TEST(SourceRead, RefusesWhatIsNotReadableText) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "below the held root" : "by the root's path");
    ToolSource s;
    if (held) s.held = s.file_system.hold_root(s.tree.root());
    s.limits.readable_bound = 64;
    const std::string pem_key = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";
    s.tree.write("server.key", pem_key);
    s.tree.write("notes.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    s.tree.write("notes.txt", pem_key);
    s.tree.write("bound.md", std::string(64, 'a'));
    s.tree.write("over.md", std::string(65, 'a'));
    std::string binary(60, 'a');
    binary[50] = '\0';
    s.tree.write("zero.md", binary);
    s.tree.write("latin1.md", "caf\xe9");
    s.tree.mkdir("dir");
    struct Case {
      std::string path;
      std::optional<std::string> refused;
    };
    const Case cases[] = {
        {"server.key", "file contains private key material"},
        {"notes.pem", std::nullopt},
        {"notes.txt", std::nullopt},  // only key-file extensions are sniffed
        {"bound.md", std::nullopt},
        {"over.md", "file is larger than the 64 byte readable bound"},
        {"zero.md", "file is binary and can only be listed, not read"},
        {"latin1.md", "file is not UTF-8 text"},
        {"dir", "path is not a regular file"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      auto read = tool_source_read(s.context(), whole(c.path), std::nullopt);
      if (!c.refused) {
        EXPECT_TRUE(read.ok()) << read.error().error.message;
        continue;
      }
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().error.message, *c.refused);
      EXPECT_EQ(read.error().error.code, SourceErrorCodeV1::source_tool_denied);
      EXPECT_EQ(read.error().error.logical_path, c.path);
      EXPECT_EQ(read.error().error.source_id, "src-1");
      EXPECT_FALSE(read.error().category.has_value());
    }
    s.read_ledger.with([](const auto& map) { EXPECT_EQ(map.size(), 3u) << "refused reads record nothing"; });
  }
}

// A file past the readable bound, sparse and a gigabyte long, is refused
// by a read and passed over by a search from its size, without a byte of
// it read.
TEST(SourceRead, AFilePastTheBoundIsRefusedBeforeAByteIsRead) {
  ToolSource s;
  s.limits.readable_bound = 64;
  s.tree.write("huge.md", "needle\n");
  std::filesystem::resize_file(s.tree.path("huge.md"), std::uintmax_t{1} << 30);
  s.tree.write("small.md", "needle\n");
  testing::HookedFileSystem hooked;
  std::size_t huge_bytes = 0;
  hooked.on_read = [&](std::string_view path, std::size_t n) {
    if (path == "huge.md") huge_bytes += n;
  };
  ToolCallContext context = s.context();
  const ToolCallContext counted{.source_id = context.source_id,
                                .revision_id = context.revision_id,
                                .call_id = context.call_id,
                                .root = context.root,
                                .policy = context.policy,
                                .file_system = hooked,
                                .random_source = context.random_source,
                                .read_ledger = context.read_ledger,
                                .continuations = context.continuations,
                                .cancelled = context.cancelled,
                                .evidence_ids = {"ev-1", "ev-2"},
                                .limits = context.limits};
  auto read = tool_source_read(counted, whole("huge.md"), std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().error.message, "file is larger than the 64 byte readable bound");
  auto found = tool_source_search(counted, {"needle", std::nullopt, 10}, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().error.message;
  ASSERT_EQ(found->evidence.size(), 1u);
  EXPECT_EQ(found->evidence[0].logical_path, "small.md");
  EXPECT_EQ(huge_bytes, 0u);
}

TEST(SourceRead, AChunkedReadRunsToTheEndOfTheFile) {
  ToolSource s;
  s.limits.max_read_bytes = 4;
  // Characters of 1, 2, 3 and 4 bytes, so that chunks end inside some.
  const std::string text = "ab\xc3\xa9" "cd\xe2\x82\xac\n\xf0\x9f\x98\x80" "end\n";
  s.tree.write("f.md", text);
  std::string joined;
  std::optional<std::string> token;
  int calls = 0;
  do {
    auto read = tool_source_read(s.context(), whole("f.md"), token);
    ASSERT_TRUE(read.ok()) << read.error().error.message;
    joined += text_of(*read);
    EXPECT_LE(text_of(*read).size(), 4u + 3u);
    EXPECT_EQ(read->result.truncated, read->result.continuation.has_value());
    token = read->result.continuation;
    ASSERT_LT(++calls, 20);
  } while (token);
  EXPECT_EQ(joined, text);
}

TEST(SourceRead, ACutLineRangeContinuesAfterItsText) {
  ToolSource s;
  s.limits.max_read_bytes = 5;
  s.tree.write("f.md", "one\ntwo\nthree\n");
  auto first = tool_source_read(s.context(), lines("f.md", 2, 3), std::nullopt);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(text_of(*first), "two\nt");
  EXPECT_EQ(first->result.location, (SourceLocationV1{2, 3})) << "the range asked for, even when cut";
  ASSERT_TRUE(first->result.truncated && first->result.continuation);
  auto next = tool_source_read(s.context(), whole("f.md"), first->result.continuation);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(text_of(*next), "hree\n");
  EXPECT_EQ(next->result.location, (SourceLocationV1{3, 3}));
}

TEST(SourceRead, TokensOfOtherFilesOrToolsStartAtTheBeginning) {
  ToolSource s;
  s.limits.max_read_bytes = 2;
  s.tree.write("a.md", "aaaa");
  s.tree.write("b.md", "bbbb");
  auto a = tool_source_read(s.context(), whole("a.md"), std::nullopt);
  ASSERT_TRUE(a.ok() && a->result.continuation);
  const std::string listing = issue_continuation(s.continuations, s.random, CursorState{"b.md", 0});
  for (const std::string& token : {*a->result.continuation, listing, std::string("unknown")}) {
    auto b = tool_source_read(s.context(), whole("b.md"), token);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->result.location, (SourceLocationV1{1, 1}));
    EXPECT_EQ(text_of(*b), "bb") << token;
  }
}

TEST(SourceRead, AFileEditedBetweenTwoReadsIsRefusedTheSecondTime) {
  ToolSource s;
  s.tree.write("notes/a.md", "first\n");
  ASSERT_TRUE(tool_source_read(s.context(), whole("notes/a.md"), std::nullopt).ok());
  ASSERT_TRUE(tool_source_read(s.context(), whole("notes//a.md"), std::nullopt).ok()) << "same content, same key";
  s.tree.write("notes/a.md", "second\n");
  auto changed = tool_source_read(s.context(), whole("notes//a.md"), std::nullopt);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().error.message, "the material at this path changed during this run");
  EXPECT_EQ(changed.error().error.code, SourceErrorCodeV1::source_changed);
  EXPECT_EQ(changed.error().error.source_id, "src-1");
  EXPECT_EQ(changed.error().error.logical_path, "notes/a.md");
  EXPECT_EQ(changed.error().category, RefusalCategory::MaterialChanged);
  s.tree.write("notes/a.md", "first\n");
  EXPECT_TRUE(tool_source_read(s.context(), whole("notes/a.md"), std::nullopt).ok()) << "the first hash stays";
}

TEST(SourceRead, AGitSourceReadsThePinnedCommitNotTheWorkingTree) {
  ToolSource s;
  testing::GitSandbox git;
  git.ok(s.tree.root(), {"init", "-q", "-b", "main", "."});
  s.tree.write("a.md", "committed\n");
  s.tree.write("big.md", std::string(100, 'x'));
  git.ok(s.tree.root(), {"add", "-A"});
  git.ok(s.tree.root(), {"commit", "-q", "-m", "c"});
  s.tree.write("a.md", "edited on disk\n");
  s.tree.write("new.md", "not committed\n");
  auto repo = GitRepository::open(s.tree.root());
  ASSERT_TRUE(repo.ok());
  auto head = head_commit(*repo);
  ASSERT_TRUE(head.ok());
  s.pin = PinnedGitRevision{s.tree.root(), s.tree.root(), GitRevisionPin{"git.x", {}, {}, {}, *head}};
  s.limits.readable_bound = 50;

  auto read = tool_source_read(s.context(), whole("a.md"), std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().error.message;
  EXPECT_EQ(text_of(*read), "committed\n");
  auto absent = tool_source_read(s.context(), whole("new.md"), std::nullopt);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().error.message, "path is not readable in this revision");
  auto big = tool_source_read(s.context(), whole("big.md"), std::nullopt);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().error.message, "file is larger than the 50 byte readable bound");
}

// A pack whose index names its objects out of order: libgit2 alone finds
// one of them and calls the other missing, which a read told as "not
// readable" and a search passed over without a word. Every tool that
// reads either file now names the index.
TEST(SourceRead, AnIndexGitWouldRefuseIsNamedByEveryReadNotTakenForAMissingFile) {
  ToolSource s;
  testing::GitSandbox git;
  git.ok(s.tree.root(), {"init", "-q", "-b", "main", "."});
  const auto [one, two] = testing::blobs_sharing_first_byte();
  s.tree.write("a.md", one);
  s.tree.write("b.md", two);
  git.ok(s.tree.root(), {"add", "-A"});
  git.ok(s.tree.root(), {"commit", "-q", "-m", "c"});
  // The blobs move into a pack of their own; the commit and tree stay loose.
  testing::PackWriter blobs;
  for (const std::string& text : {one, two}) {
    const std::string id = testing::git_object_id("blob", text);
    blobs.add_whole(testing::PackType::Blob, text, id);
    const std::string hex = testing::hex_of(id);
    ASSERT_TRUE(std::filesystem::remove(s.tree.path(".git/objects/" + hex.substr(0, 2) + "/" + hex.substr(2))));
  }
  const std::filesystem::path idx = blobs.write(s.tree.path(".git/objects/pack"));
  const std::string swapped = testing::swap_index_entries(blobs.index(), 2, 0, 1);
  std::filesystem::remove(idx);
  std::ofstream(idx, std::ios::binary) << swapped;
  auto repo = GitRepository::open(s.tree.root());
  ASSERT_TRUE(repo.ok());
  auto head = head_commit(*repo);
  ASSERT_TRUE(head.ok()) << head.error().message();
  s.pin = PinnedGitRevision{s.tree.root(), s.tree.root(), GitRevisionPin{"git.x", {}, {}, {}, *head}};
  s.evidence_ids = {"ev-1", "ev-2"};

  const std::string named = "the repository file .git/objects/pack/" + idx.filename().string() +
                            " is not a pack index Git would use: object names out of order at ";
  for (const char* path : {"a.md", "b.md"}) {
    SCOPED_TRACE(path);
    auto read = tool_source_read(s.context(), whole(path), std::nullopt);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().error.message, ::testing::StartsWith(named));
    EXPECT_EQ(read.error().error.code, SourceErrorCodeV1::source_unavailable);
    EXPECT_EQ(read.error().error.logical_path, path);
  }
  auto found = tool_source_search(s.context(), SourceSearchArgumentsV1{"text", std::nullopt, 2}, std::nullopt);
  ASSERT_FALSE(found.ok()) << "a search that read neither file found nothing";
  EXPECT_THAT(found.error().error.message, ::testing::StartsWith(named));
}

}  // namespace
}  // namespace orvel::source_client
