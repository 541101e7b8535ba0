#pragma once

#include <string_view>

namespace orvel {

/// localization/catalogs/en.json, byte for byte.
extern const std::string_view kEnglishCatalog;

}  // namespace orvel
