#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Packs written byte by byte, as Git lays them out, for repositories whose
/// objects Git itself would never store so: a small file stored as a change
/// of a huge one, a chain of thousands of changes. Real git can read what
/// this writes; a test plants a pack in `objects/pack` beside what git made.
namespace orvel::source_client::testing {

/// An entry's type as a pack states it.
enum class PackType : unsigned { Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

/// The start of a delta: the sizes of its base and of its result.
std::string delta_header(std::uint64_t base_size, std::uint64_t result_size);
/// A delta instruction that copies `length` bytes (at most 16 MiB - 1) of
/// the base from `offset`.
std::string delta_copy(std::uint64_t offset, std::uint64_t length);
/// Delta instructions that insert `bytes` as they are.
std::string delta_insert(std::string_view bytes);

/// The id Git gives an object of `type` ("blob", "tree"…) holding `body`,
/// as 20 raw bytes.
std::string git_object_id(std::string_view type, std::string_view body);
/// Raw bytes as lowercase hexadecimal digits.
std::string hex_of(std::string_view raw);
/// One entry of a raw tree object.
std::string raw_tree_entry(std::string_view mode, std::string_view name, std::string_view raw_id);
/// A commit object's body with a fixed author and date; no parent when
/// `parent_hex` is empty.
std::string commit_object(const std::string& tree_hex, const std::string& parent_hex, const std::string& message);

/// `index`, a version 2 index of `count` objects, with its entries `a` and
/// `b` (name, checksum and offset together) swapped: the same objects at
/// the same places, named out of order.
std::string swap_index_entries(std::string index, std::size_t count, std::size_t a, std::size_t b);

/// Two texts whose blob ids share their first byte, found by trying: an
/// index that names the two objects out of order still agrees with its
/// fanout.
std::pair<std::string, std::string> blobs_sharing_first_byte();

/// One pack and its version 2 index. Ids are given, raw: an object read
/// through the pack must have its true id, but one that a test only means
/// to be unpacked on the way, or refused, may have any.
class PackWriter {
 public:
  /// An object stored whole; its number in the pack.
  std::size_t add_whole(PackType type, std::string_view body, std::string id);
  /// An object stored as `delta` of the object numbered `base`.
  std::size_t add_delta(std::size_t base, std::string_view delta, std::string id);

  /// The pack's bytes, checksum included.
  std::string pack() const;
  /// The index of `pack()`.
  std::string index() const;
  /// Writes both as pack-<checksum>.pack and .idx into `pack_dir`; the
  /// index's path.
  std::filesystem::path write(const std::filesystem::path& pack_dir) const;

 private:
  struct Entry {
    std::string id;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
  };
  std::size_t add(std::string bytes, std::string id);
  /// The entries' bytes after the pack header.
  std::string body_;
  std::vector<Entry> entries_;
};

}  // namespace orvel::source_client::testing
