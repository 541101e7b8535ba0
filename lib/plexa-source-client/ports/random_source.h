#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvel::source_client {

/// Interface for the operating system's random source, so that temporary
/// names and tokens can be made predictable in tests. The real
/// implementation is `OsRandomSource`.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  /// Fills the whole buffer. Has no error: without randomness the program
  /// cannot name a temporary file or a token safely, so it stops.
  virtual void fill_bytes(std::span<std::uint8_t> buf) const = 0;

  /// `count` random bytes as 2 × `count` lowercase hexadecimal digits.
  std::string random_hex(std::size_t count) const;
};

/// `getrandom`, or `/dev/urandom` on kernels without it.
class OsRandomSource final : public RandomSource {
 public:
  void fill_bytes(std::span<std::uint8_t> buf) const override;
};

}  // namespace orvel::source_client
