// The check Git makes of a pack index before it uses one, and the names
// and offsets it checks only as it meets them, made once over the whole
// file: libgit2 checks the size against a count it multiplies in 32 bits,
// so a fanout claiming two billion objects passes with a file of a few
// kilobytes, and its lookups then read far past the mapping.

#include "lib/plexa-source-client/git/git_pack_index.h"

#include <span>

#include "lib/base/hex.h"

namespace orvel::source_client {

namespace {

constexpr std::uint64_t kIdBytes = 20;
constexpr std::uint64_t kFanoutBytes = 4 * 256;
constexpr std::uint64_t kPackHeaderBytes = 12;
constexpr std::string_view kIndexV2Magic("\377tOc", 4);

std::uint32_t be32(std::string_view bytes, std::uint64_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t be64(std::string_view bytes, std::uint64_t at) {
  return (std::uint64_t{be32(bytes, at)} << 32) | be32(bytes, at + 4);
}

std::string hex_of(std::string_view name) {
  return to_lower_hex(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

/// Whether an object may start at `offset` of `pack`: after its header,
/// before its checksum.
bool within_pack(std::uint64_t offset, const PackFileEnds& pack) {
  return offset >= kPackHeaderBytes && offset < pack.size - kIdBytes;
}

/// Why the object names of an index of `version`, whose fanout starts at
/// `fanout`, are not ones the library can search: its lookups halve the
/// range the fanout gives a name's first byte, so a name out of order, or
/// outside its first byte's range, is never found, and a name written
/// twice is found as either entry. Git writes them strictly increasing,
/// and its own check of an index fails one that is not.
std::optional<std::string> names_fault(std::string_view index, std::uint64_t fanout, std::uint32_t version) {
  const std::uint64_t table = fanout + kFanoutBytes;
  // Version 1 keeps each name after its 4-byte offset.
  const std::uint64_t stride = version == 1 ? kIdBytes + 4 : kIdBytes;
  const std::uint64_t first = version == 1 ? table + 4 : table;
  std::string_view previous;
  std::uint64_t i = 0;
  for (std::uint64_t byte = 0; byte < 256; ++byte) {
    const std::uint32_t end = be32(index, fanout + 4 * byte);
    for (; i < end; ++i) {
      const std::string_view name = index.substr(first + i * stride, kIdBytes);
      if (static_cast<unsigned char>(name[0]) != byte)
        return "object " + hex_of(name) + " is outside its fanout range";
      if (i > 0 && name <= previous) return "object names out of order at " + hex_of(name);
      previous = name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pack_index_fault(std::string_view index, const PackFileEnds& pack) {
  const std::uint64_t size = index.size();
  if (size < kFanoutBytes + 2 * kIdBytes) return "index file is too small";
  std::uint32_t version = 1;
  std::uint64_t fanout = 0;
  if (index.substr(0, 4) == kIndexV2Magic) {
    version = be32(index, 4);
    if (version != 2) return "index file is version " + std::to_string(version) + "; only versions 1 and 2 are read";
    fanout = 8;
    if (size < fanout + kFanoutBytes + 2 * kIdBytes) return "index file is too small";
  }
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < 256; ++i) {
    const std::uint32_t n = be32(index, fanout + 4 * i);
    if (n < count) return "non-monotonic index";
    count = n;
  }
  // In 64 bits: the count is at most 2^32 - 1, so nothing here overflows.
  const std::uint64_t table = fanout + kFanoutBytes;
  std::uint64_t large_offsets = 0;
  if (version == 1) {
    if (size != table + count * (kIdBytes + 4) + 2 * kIdBytes) return "wrong index v1 file size";
  } else {
    const std::uint64_t min_size = table + count * (kIdBytes + 4 + 4) + 2 * kIdBytes;
    const std::uint64_t max_size = min_size + (count > 0 ? (count - 1) * 8 : 0);
    if (size < min_size || size > max_size) return "wrong index v2 file size";
    large_offsets = (size - min_size) / 8;
  }

  if (pack.size < kPackHeaderBytes + kIdBytes || pack.head.size() < kPackHeaderBytes ||
      pack.trailer.size() < kIdBytes) {
    return "its pack file is too small";
  }
  const std::uint32_t pack_version = be32(pack.head, 4);
  if (pack.head.substr(0, 4) != "PACK" || (pack_version != 2 && pack_version != 3))
    return "its pack file has no pack header";
  if (be32(pack.head, 8) != count) {
    return "its pack file claims to have " + std::to_string(be32(pack.head, 8)) +
           " objects while the index indicates " + std::to_string(count) + " objects";
  }
  if (index.substr(size - 2 * kIdBytes, kIdBytes) != pack.trailer.substr(pack.trailer.size() - kIdBytes))
    return "its pack file does not match the index";
  if (auto fault = names_fault(index, fanout, version)) return fault;

  if (version == 1) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!within_pack(be32(index, table + i * (kIdBytes + 4)), pack)) return "offset beyond end of packfile";
    }
    return std::nullopt;
  }
  const std::uint64_t offsets = table + count * (kIdBytes + 4);
  const std::uint64_t large = offsets + count * 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t offset = be32(index, offsets + 4 * i);
    if ((offset & 0x80000000u) == 0) {
      if (!within_pack(offset, pack)) return "offset beyond end of packfile";
      continue;
    }
    const std::uint64_t at = offset & 0x7fffffffu;
    if (at >= large_offsets) return "offset beyond end of pack index";
    if (!within_pack(be64(index, large + 8 * at), pack)) return "offset beyond end of packfile";
  }
  return std::nullopt;
}

}  // namespace orvel::source_client
