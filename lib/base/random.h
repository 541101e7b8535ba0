#pragma once

#include <cstdint>
#include <span>

#include "lib/base/error.h"

namespace orvel {

/// Fills `bytes` from the operating system's random source, waiting for it
/// to be seeded. Fails only when the source cannot be read.
Status fill_random(std::span<std::uint8_t> bytes);

}  // namespace orvel
