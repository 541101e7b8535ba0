// A pack index, as the open guard checks it before libgit2 maps it: any
// bytes give an answer without crashing, and an index that passes can be
// read where libgit2 reads it (every id, offset and large offset its count
// names lies inside the file, every offset inside the pack) with nothing
// out of bounds, and searched as libgit2 searches it (its names strictly
// increasing, each in its first byte's fanout range).
//
// Input: a flags byte, the pack's size (4 bytes, big-endian), then the
// index. The pack's header and checksum follow the index's own count and
// checksum, so that most inputs reach the offsets, unless a flag lets the
// input's own bytes stand for them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lib/plexa-source-client/git/git_pack_index.h"

namespace {

std::uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel::source_client;
  if (size < 5) return 0;
  const unsigned flags = data[0];
  const std::uint64_t pack_size = be32(reinterpret_cast<const char*>(data + 1));
  const std::size_t index_size = size - 5;
  // A block of exactly the index's size, so that any read past it is seen.
  const auto index = std::make_unique<char[]>(index_size == 0 ? 1 : index_size);
  std::memcpy(index.get(), data + 5, index_size);
  const std::string_view bytes(index.get(), index_size);

  const bool v2 = index_size >= 8 && bytes.substr(0, 4) == std::string_view("\377tOc", 4);
  const std::size_t fanout = v2 ? 8 : 0;
  std::string head("PACK\0\0\0\2\0\0\0\0", 12);
  if (index_size >= fanout + 1024) std::memcpy(head.data() + 8, index.get() + fanout + 1020, 4);
  std::string trailer(20, '\0');
  if (index_size >= 40) trailer.assign(bytes.substr(index_size - 40, 20));
  if ((flags & 1) != 0 && index_size >= 12) head.assign(bytes.substr(0, 12));
  if ((flags & 2) != 0 && index_size >= 20) trailer.assign(bytes.substr(0, 20));

  const auto fault = pack_index_fault(bytes, {pack_size, head, trailer});
  if (fault) return 0;
  // Read what libgit2 reads of an index it accepted.
  const std::uint32_t count = be32(index.get() + fanout + 1020);
  const std::size_t table = fanout + 1024;
  const std::size_t name_at = v2 ? table : table + 4;
  const std::size_t stride = v2 ? 20 : 24;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* name = index.get() + name_at + stride * i;
    const unsigned first_byte = static_cast<unsigned char>(name[0]);
    const std::uint32_t below = first_byte == 0 ? 0 : be32(index.get() + fanout + 4 * (first_byte - 1));
    if (i < below || i >= be32(index.get() + fanout + 4 * first_byte)) std::abort();
    if (i > 0 && std::memcmp(name - stride, name, 20) >= 0) std::abort();
  }
  if (!v2) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t offset = be32(index.get() + table + 24 * i);
      if (offset < 12 || offset >= pack_size - 20) std::abort();
    }
    return 0;
  }
  const std::size_t offsets = table + std::size_t{count} * 24;
  const std::size_t large = offsets + std::size_t{count} * 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    volatile char first = index[table + 20 * i];
    (void)first;
    std::uint64_t offset = be32(index.get() + offsets + 4 * i);
    if ((offset & 0x80000000u) != 0) {
      const std::size_t at = large + 8 * (offset & 0x7fffffffu);
      offset = (std::uint64_t{be32(index.get() + at)} << 32) | be32(index.get() + at + 4);
    }
    if (offset < 12 || offset >= pack_size - 20) std::abort();
  }
  return 0;
}
