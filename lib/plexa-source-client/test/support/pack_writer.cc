/*
 * Builds git pack files and their version-2 index in memory, so tests can write exact, even
 * malformed, object stores without git. PackWriter::add appends one encoded entry to body_ and
 * records its raw id, its offset counted from the 12-byte pack header, and the CRC-32 of its
 * stored bytes. pack() frames body_ with the header and a SHA-1 trailer. index() sorts the
 * recorded entries by id and writes the fanout, names, CRCs and offsets, then the pack's trailer
 * and its own checksum. The free helpers build the pieces that go into entries: object ids, delta
 * instructions, tree entries and commit bodies.
 */
#include "lib/plexa-source-client/test/support/pack_writer.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvel::source_client::testing {

namespace {

// The pack header is "PACK", a 4-byte version and a 4-byte entry count, so the first entry sits at
// offset 12.
constexpr std::uint64_t kPackHeaderBytes = 12;

// Returns the raw digest, 20 bytes for SHA-1, not hex. It throws rather than returning a short
// string.
std::string sha1(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string deflated(std::string_view bytes) {
  // compressBound gives the largest size the output can reach, and the string is trimmed to the
  // real size afterwards. The output is a zlib stream, header and checksum included.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

/// An entry's type and size: the type and the lowest four bits, then seven
/// bits a byte.
std::string entry_header(unsigned type, std::uint64_t size) {
  std::string out;
  // Example: type 3, size 100 gives c = 0x34. size becomes 6, so 0xB4 is written with the
  // continuation bit, then 0x06.
  unsigned c = (type << 4) | (size & 15);
  for (size >>= 4; size != 0; size >>= 7) {
    out += static_cast<char>(c | 0x80);
    c = size & 0x7f;
  }
  return out + static_cast<char>(c);
}

/// How far back a change's base starts, as a pack writes it.
std::string base_distance(std::uint64_t distance) {
  // Example: 200 gives 0x48. 200 >> 7 = 1, which is decremented to 0 and put in front as 0x80,
  // giving 0x80 0x48. The reader undoes the decrement by computing ((0 + 1) << 7) + 0x48 = 200.
  std::string out(1, static_cast<char>(distance & 0x7f));
  while ((distance >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (--distance & 0x7f)));
  return out;
}

void put32(std::string& out, std::uint32_t value) {
  // Big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

}  // namespace

std::string delta_header(std::uint64_t base_size, std::uint64_t result_size) {
  std::string out;
  // Writes both sizes as little-endian 7-bit groups, the low group first. Example: 300 becomes
  // 0xAC 0x02.
  for (std::uint64_t size : {base_size, result_size}) {
    do {
      const unsigned c = size & 0x7f;
      size >>= 7;
      out += static_cast<char>(size != 0 ? c | 0x80 : c);
    } while (size != 0);
  }
  return out;
}

std::string delta_copy(std::uint64_t offset, std::uint64_t length) {
  // Length has only three bytes to go in, hence the upper limit. Zero is rejected.
  if (length == 0 || length > 0xffffff) throw std::invalid_argument("a copy of 1 to 16 MiB - 1 bytes");
  std::string out(1, '\x80');
  for (unsigned i = 0; i < 4; ++i) {
    // Zero bytes of the offset or length are left out and their flag bit stays clear. Example:
    // offset 0x100, length 5 gives 0x92 0x01 0x05.
    if (const unsigned byte = (offset >> (8 * i)) & 0xff; byte != 0) {
      out[0] = static_cast<char>(out[0] | (1 << i));
      out += static_cast<char>(byte);
    }
  }
  for (unsigned i = 0; i < 3; ++i) {
    if (const unsigned byte = (length >> (8 * i)) & 0xff; byte != 0) {
      out[0] = static_cast<char>(out[0] | (0x10 << i));
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string delta_insert(std::string_view bytes) {
  std::string out;
  // Inserts are split into pieces of at most 127 bytes, each led by its length: 300 bytes become
  // pieces of 127, 127 and 46. Empty input gives an empty string.
  for (std::size_t at = 0; at < bytes.size(); at += 127) {
    const std::string_view piece = bytes.substr(at, 127);
    out += static_cast<char>(piece.size());
    out += piece;
  }
  return out;
}

// Hashes "type size\0body", giving the raw 20-byte id git would give the object.
std::string git_object_id(std::string_view type, std::string_view body) {
  std::string object(type);
  object += ' ';
  object += std::to_string(body.size());
  object += '\0';
  object += body;
  return sha1(object);
}

std::string hex_of(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : raw) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The CRC covers the entry as stored, header and compressed data included, which is what the index
// records. The returned position is what add_delta takes as its base.
std::size_t PackWriter::add(std::string bytes, std::string id) {
  if (id.size() != 20) throw std::invalid_argument("an id of 20 raw bytes");
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  entries_.push_back({std::move(id), kPackHeaderBytes + body_.size(), crc});
  body_ += bytes;
  return entries_.size() - 1;
}

std::size_t PackWriter::add_whole(PackType type, std::string_view body, std::string id) {
  return add(entry_header(static_cast<unsigned>(type), body.size()) + deflated(body), std::move(id));
}

std::size_t PackWriter::add_delta(std::size_t base, std::string_view delta, std::string id) {
  // Offset deltas are written as type 6 and point back from this entry's offset to the base's.
  // at() throws when the base number was never returned by add.
  const std::uint64_t here = kPackHeaderBytes + body_.size();
  return add(entry_header(6, delta.size()) + base_distance(here - entries_.at(base).offset) + deflated(delta),
             std::move(id));
}

std::string PackWriter::pack() const {
  // The entry count is cut to 32 bits. The trailer is the SHA-1 of everything before it.
  std::string out("PACK\0\0\0\2", 8);
  put32(out, static_cast<std::uint32_t>(entries_.size()));
  out += body_;
  return out + sha1(out);
}

std::string raw_tree_entry(std::string_view mode, std::string_view name, std::string_view raw_id) {
  // Fields are joined exactly as given. The mode, the name and the sorting of entries within a
  // tree are left to the caller.
  return std::string(mode) + " " + std::string(name) + std::string(1, '\0') + std::string(raw_id);
}

std::string commit_object(const std::string& tree_hex, const std::string& parent_hex, const std::string& message) {
  std::string body = "tree " + tree_hex + "\n";
  // An empty parent writes a root commit with no parent line.
  if (!parent_hex.empty()) body += "parent " + parent_hex + "\n";
  return body + "author A <a@e> 1700000000 +0000\ncommitter A <a@e> 1700000000 +0000\n\n" + message + "\n";
}

std::string swap_index_entries(std::string index, std::size_t count, std::size_t a, std::size_t b) {
  // Layout of a version-2 index: 8 header bytes and a 256-entry fanout, then 20-byte names, 4-byte
  // CRCs and 4-byte offsets, one each per entry.
  const std::size_t names = 8 + 4 * 256;
  const std::size_t crcs = names + 20 * count;
  const std::size_t offsets = crcs + 4 * count;
  auto swap = [&](std::size_t table, std::size_t width) {
    std::swap_ranges(index.begin() + static_cast<std::ptrdiff_t>(table + width * a),
                     index.begin() + static_cast<std::ptrdiff_t>(table + width * (a + 1)),
                     index.begin() + static_cast<std::ptrdiff_t>(table + width * b));
  };
  // Entries a and b trade places in all three tables, which leaves the names out of sorted order.
  // The fanout and both trailing checksums are left as they were. Both indices must be below
  // count.
  swap(names, 20);
  swap(crcs, 4);
  swap(offsets, 4);
  return index;
}

std::pair<std::string, std::string> blobs_sharing_first_byte() {
  std::string by_first_byte[256];
  // With 256 possible first bytes, at most 257 texts are tried. An empty slot means no earlier
  // text, which works because every text is non-empty.
  for (int i = 0;; ++i) {
    std::string text = "text " + std::to_string(i) + "\n";
    std::string& earlier = by_first_byte[static_cast<unsigned char>(git_object_id("blob", text)[0])];
    if (!earlier.empty()) return {earlier, text};
    earlier = std::move(text);
  }
}

std::string PackWriter::index() const {
  std::vector<const Entry*> sorted;
  for (const Entry& entry : entries_) sorted.push_back(&entry);
  // std::string comparison orders the raw ids byte by byte as unsigned values, matching the order
  // git expects. Duplicate ids are both kept.
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
  std::string out("\377tOc", 4);
  put32(out, 2);
  for (unsigned byte = 0; byte < 256; ++byte) {
    // Fanout slot n counts the ids whose first byte is at most n, so the last slot equals the
    // entry count.
    put32(out, static_cast<std::uint32_t>(std::count_if(sorted.begin(), sorted.end(), [&](const Entry* e) {
            return static_cast<unsigned char>(e->id[0]) <= byte;
          })));
  }
  for (const Entry* entry : sorted) out += entry->id;
  for (const Entry* entry : sorted) put32(out, entry->crc);
  for (const Entry* entry : sorted) {
    // Only 31-bit offsets are written, with no table for large ones, so offsets at or past 2 GiB
    // throw.
    if (entry->offset >= 0x80000000u) throw std::length_error("packs past 2 GiB are not written");
    put32(out, static_cast<std::uint32_t>(entry->offset));
  }
  const std::string packed = pack();
  // The index repeats the pack's trailing checksum, then ends with a SHA-1 of its own bytes.
  out += packed.substr(packed.size() - 20);
  return out + sha1(out);
}

std::filesystem::path PackWriter::write(const std::filesystem::path& pack_dir) const {
  const std::string packed = pack();
  // Files are named after the hex of the pack's trailing checksum, so the same entries always give
  // the same names.
  const std::filesystem::path base = pack_dir / ("pack-" + hex_of(packed.substr(packed.size() - 20)));
  std::filesystem::create_directories(pack_dir);
  std::ofstream(std::filesystem::path(base).concat(".pack"), std::ios::binary) << packed;
  std::filesystem::path idx = std::filesystem::path(base).concat(".idx");
  // The .pack file is written before the .idx file. The returned path is the index.
  std::ofstream(idx, std::ios::binary) << index();
  return idx;
}

}  // namespace orvel::source_client::testing
