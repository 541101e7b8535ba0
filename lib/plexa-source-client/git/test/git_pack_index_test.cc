/*
 * Tests `pack_index_fault`, which checks a pack index of version 1 or 2 against its pack's size,
 * header and trailing checksum and names the reason it refuses one. Helpers read files, write
 * big-endian words into bytes and hand the check a summary of the pack. Each case starts from an
 * index Git wrote or from a small pack built by `PackWriter`, changes one field and expects an
 * exact message. The last test plants a lying index in a repository and expects `head_commit` to
 * fail with `bad_pack_index` naming the file.
 */
#include "lib/plexa-source-client/git/git_pack_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

using testing::PackType;
using testing::PackWriter;

// Reads the whole file as bytes through its stream buffer, so binary index and pack data come back
// unchanged.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `value` most significant byte first at offset `at`, as index and pack fields are stored,
// e.g. 0x7fffffff becomes 7f ff ff ff; `at + 4` must not pass the string's end.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// Summarises the pack as its size, its first 12 bytes (signature, version, object count) and its
// last 20 bytes (trailing checksum); a pack shorter than 20 bytes is passed whole as its tail, so
// an empty pack still reaches the check.
std::optional<std::string> fault_of(std::string_view index, std::string_view pack) {
  return pack_index_fault(index,
                          {pack.size(), pack.substr(0, 12), pack.substr(pack.size() < 20 ? 0 : pack.size() - 20)});
}

/// Three blobs, one stored as a change of another.
PackWriter three_blobs() {
  PackWriter pack;
  // `a` is the position `add_whole` returns, used below as the base of the delta.
  const std::size_t a = pack.add_whole(PackType::Blob, "alpha\n", testing::git_object_id("blob", "alpha\n"));
  pack.add_whole(PackType::Blob, "beta\n", testing::git_object_id("blob", "beta\n"));
  // The base "alpha\n" is 6 bytes and the result 7: copying bytes 0 to 6 of the base and inserting
  // "!" rebuilds "alpha\n!", whose id names the delta object.
  pack.add_delta(a, testing::delta_header(6, 7) + testing::delta_copy(0, 6) + testing::delta_insert("!"),
                 testing::git_object_id("blob", "alpha\n!"));
  return pack;
}

// Indexes as Git writes them pass, version 1 and 2, large offsets
// included; each lie Git refuses is refused with Git's reason, and so is
// an offset outside the pack, which Git meets only as it reads.
TEST(PackIndexFault, GitsOwnIndexesPassAndEveryLieIsNamed) {
  const testing::GitSandbox git;
  const testing::TempTree tree;
  // Each `hash-object` prints one id and a newline, so the 30 ids concatenate into the list
  // `pack-objects` reads on its input.
  git.ok(tree.root(), {"init", "-q", "."});
  std::string ids;
  for (int i = 0; i < 30; ++i)
    ids += git.ok(tree.root(), {"hash-object", "-w", "--stdin"}, "object " + std::to_string(i));
  git.ok(tree.root(), {"pack-objects", "-q", ".git/objects/pack/pack"}, ids);
  std::filesystem::path git_idx;
  // Only one pack exists here, so the single `.idx` found is Git's.
  for (const auto& entry : std::filesystem::directory_iterator(tree.path(".git/objects/pack")))
    if (entry.path().extension() == ".idx") git_idx = entry.path();
  ASSERT_FALSE(git_idx.empty());
  const std::string git_pack = read_file(std::filesystem::path(git_idx).replace_extension(".pack"));
  EXPECT_EQ(fault_of(read_file(git_idx), git_pack), std::nullopt);
  // Version 1, and version 2 with an offset in the large table.
  git.ok(tree.root(), {"index-pack", "--index-version=1", "-o", tree.path("v1.idx").string(),
                       std::filesystem::path(git_idx).replace_extension(".pack").string()});
  EXPECT_EQ(fault_of(read_file(tree.path("v1.idx")), git_pack), std::nullopt);
  // With the threshold 512, every offset above 512 goes to the large-offset table, so the large
  // table is exercised on a small pack.
  git.ok(tree.root(), {"index-pack", "--index-version=2,512", "-o", tree.path("large.idx").string(),
                       std::filesystem::path(git_idx).replace_extension(".pack").string()});
  const std::string large = read_file(tree.path("large.idx"));
  EXPECT_EQ(fault_of(large, git_pack), std::nullopt);

  const PackWriter written = three_blobs();
  const std::string pack = written.pack();
  const std::string index = written.index();
  ASSERT_EQ(fault_of(index, pack), std::nullopt);
  // Version 2 has an 8-byte header, then 256 four-byte fanout entries; entry 255, at 8 + 1020,
  // holds the total object count.
  const std::size_t last_fanout = 8 + 4 * 255;
  // After the header and the 1024-byte fanout come 3 names of 20 bytes and 3 CRCs of 4 bytes (3 ×
  // 24 = 72), so the first 4-byte offset starts at 1104.
  const std::size_t offsets = 8 + 1024 + 3 * 24;
  using Lie = std::function<void(std::string& index, std::string& pack)>;
  struct Case {
    const char* what;
    // Changes the index, the pack or both in place.
    Lie lie;
    const char* fault;
  };
  // A count of 3 + 2^30 at 28 table bytes per object adds 2^30 × 28 = 7 × 2^32 bytes, which is 0
  // in 32 bits, so a size computed in 32 bits matches the file and must still be refused. Setting
  // entry 254 to 4 puts it above entry 255's 3. `p.size() - 20` is the first checksum byte and 11
  // lies inside the 12-byte header. 0x80000000 sets the high bit that selects a large-table entry,
  // and this index has none.
  const Case cases[] = {
      {"two billion objects claimed", [&](std::string& i, std::string&) { put32(i, last_fanout, 0x7fffffff); },
       "wrong index v2 file size"},
      {"a count whose size wraps in 32 bits to the file's",
       [&](std::string& i, std::string&) { put32(i, last_fanout, 3 + (1u << 30)); }, "wrong index v2 file size"},
      {"a fanout that falls", [&](std::string& i, std::string&) { put32(i, 8 + 4 * 254, 3 + 1); },
       "non-monotonic index"},
      {"version 3", [&](std::string& i, std::string&) { put32(i, 4, 3); },
       "index file is version 3; only versions 1 and 2 are read"},
      {"cut short", [&](std::string& i, std::string&) { i.resize(1000); }, "index file is too small"},
      // Room for a large offset, as Git reads it: the checksums move.
      {"a trailing byte", [&](std::string& i, std::string&) { i += 'x'; }, "its pack file does not match the index"},
      {"eight bytes past room for every large offset", [&](std::string& i, std::string&) { i += std::string(24, 'x'); },
       "wrong index v2 file size"},
      {"an offset in the pack's checksum",
       [&](std::string& i, std::string& p) { put32(i, offsets, static_cast<std::uint32_t>(p.size() - 20)); },
       "offset beyond end of packfile"},
      {"an offset in the pack's header", [&](std::string& i, std::string&) { put32(i, offsets + 4, 11); },
       "offset beyond end of packfile"},
      {"a large offset past its table", [&](std::string& i, std::string&) { put32(i, offsets + 8, 0x80000000u); },
       "offset beyond end of pack index"},
      {"a pack of another count", [&](std::string&, std::string& p) { put32(p, 8, 4); },
       "its pack file claims to have 4 objects while the index indicates 3 objects"},
      {"another pack", [&](std::string&, std::string& p) { p[p.size() - 1] ^= 1; },
       "its pack file does not match the index"},
      {"no pack header", [&](std::string&, std::string& p) { p[0] = 'J'; }, "its pack file has no pack header"},
      {"an empty pack", [&](std::string&, std::string& p) { p.clear(); }, "its pack file is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case works on fresh copies, so one case's change never carries into the next.
    std::string i = index;
    std::string p = pack;
    c.lie(i, p);
    EXPECT_EQ(fault_of(i, p), std::optional<std::string>(c.fault));
  }
  std::string moved = large;
  // A version 2 index ends with the pack checksum and its own checksum, 40 bytes in all, just
  // after the 8-byte large offsets; the 4 bytes before them are the low half of the last large
  // offset, and 0xffffffff sends it past the pack.
  put32(moved, moved.size() - 40 - 4, 0xffffffff);
  EXPECT_EQ(fault_of(moved, git_pack), std::optional<std::string>("offset beyond end of packfile"))
      << "the last large offset";
}

// libgit2 finds a name by halving the range the fanout gives its first
// byte, so an index whose names are out of order, repeated or outside that
// range hides objects its pack holds: each is refused, as Git refuses it,
// in version 1 as in version 2.
TEST(PackIndexFault, NamesOutOfOrderOrOutsideTheirFanoutAreRefused) {
  PackWriter written;
  // The first two names share first byte 0x10 and the third starts with 0x20, so the fanout gives
  // them two buckets.
  const std::string first = "\x10" + std::string(19, '\x01');
  const std::string second = "\x10" + std::string(19, '\x02');
  const std::string third = "\x20" + std::string(19, '\x01');
  // Each blob's content doubles as the name `PackWriter` records for it, so the test chooses the
  // names.
  for (const std::string& id : {first, second, third}) written.add_whole(PackType::Blob, id, id);
  const std::string pack = written.pack();
  const std::string index = written.index();
  ASSERT_EQ(fault_of(index, pack), std::nullopt);
  // Names start after the header and fanout, 20 bytes each in sorted order.
  const std::size_t names = 8 + 1024;
  const std::string first_hex = testing::hex_of(first);
  struct Case {
    const char* what;
    std::string index;
    std::string fault;
  };
  // Swapping entries 0 and 1 or copying the first name over the second both break order at the
  // first name. A first byte of 0x30 on the third name, or 0x05 on the first, leaves the name
  // outside the bucket its fanout range covers.
  const Case cases[] = {
      {"two names swapped", testing::swap_index_entries(index, 3, 0, 1), "object names out of order at " + first_hex},
      {"a name written twice", std::string(index).replace(names + 20, 20, first),
       "object names out of order at " + first_hex},
      {"a name past its fanout range", std::string(index).replace(names + 40, 1, "\x30"),
       "object 30" + testing::hex_of(third).substr(2) + " is outside its fanout range"},
      {"a name before its fanout range", std::string(index).replace(names, 1, "\x05"),
       "object 05" + first_hex.substr(2) + " is outside its fanout range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fault_of(c.index, pack), std::optional<std::string>(c.fault));
  }

  // Version 1 keeps each name after its offset.
  const testing::GitSandbox git;
  const testing::TempTree tree;
  git.ok(tree.root(), {"init", "-q", "."});
  const std::string ids = git.ok(tree.root(), {"hash-object", "-w", "--stdin"}, "one") +
                          git.ok(tree.root(), {"hash-object", "-w", "--stdin"}, "two");
  const std::string base = git.ok(tree.root(), {"pack-objects", "-q", ".git/objects/pack/pack"}, ids);
  // `pack-objects` prints the pack's hash, whose first 40 characters name the written pack.
  const std::filesystem::path pack_path = tree.path(".git/objects/pack/pack-" + base.substr(0, 40) + ".pack");
  git.ok(tree.root(), {"index-pack", "--index-version=1", "-o", tree.path("v1.idx").string(), pack_path.string()});
  const std::string v1 = read_file(tree.path("v1.idx"));
  const std::string v1_pack = read_file(pack_path);
  ASSERT_EQ(fault_of(v1, v1_pack), std::nullopt);
  // Version 1 has no header: after the 1024-byte fanout, each 24-byte entry holds a 4-byte offset
  // and then a 20-byte name, so this copies the first name over the second.
  const std::string repeated = std::string(v1).replace(1024 + 24 + 4, 20, v1.substr(1024 + 4, 20));
  const auto fault = fault_of(repeated, v1_pack);
  ASSERT_TRUE(fault.has_value()) << "the second name repeats the first";
  EXPECT_THAT(*fault, ::testing::HasSubstr(testing::hex_of(v1.substr(1024 + 4, 20))));
}

// The guard checks every index libgit2 opens: a lying one is refused with
// its reason and named, where libgit2 alone would read past its mapping;
// the objects of the repository's other packs still read.
TEST(PackIndexFault, ALyingIndexIsRefusedWhereTheLibraryOpensIt) {
  const testing::GitSandbox git;
  const testing::TempTree tree;
  git.ok(tree.root(), {"init", "-q", "-b", "main", "."});
  std::ofstream(tree.path("a.md")) << "a\n";
  git.ok(tree.root(), {"add", "a.md"});
  git.ok(tree.root(), {"commit", "-q", "-m", "a"});
  // Repacking everything into one pack leaves exactly one index to corrupt.
  git.ok(tree.root(), {"repack", "-q", "-a", "-d"});
  std::filesystem::path idx;
  for (const auto& entry : std::filesystem::directory_iterator(tree.path(".git/objects/pack")))
    if (entry.path().extension() == ".idx") idx = entry.path();
  ASSERT_FALSE(idx.empty());
  std::string lying = read_file(idx);
  put32(lying, 8 + 4 * 255, 0x7fffffff);
  // Git leaves pack indexes read-only, so the file is removed and written anew.
  std::filesystem::remove(idx);
  std::ofstream(idx, std::ios::binary) << lying;

  // Opening succeeds; the index is checked only when a read first opens the pack.
  auto repo = GitRepository::open(tree.root());
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  auto head = head_commit(*repo);
  ASSERT_FALSE(head.ok());
  // The error names the index by its path under the repository root, as the message below shows.
  EXPECT_EQ(head.error(), GitAdapterError::bad_pack_index(".git/objects/pack/" + idx.filename().string(),
                                                          "wrong index v2 file size"));
  EXPECT_EQ(head.error().message(), "the repository file .git/objects/pack/" + idx.filename().string() +
                                        " is not a pack index Git would use: wrong index v2 file size");
}

}  // namespace
}  // namespace orvel::source_client
