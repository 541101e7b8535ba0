#pragma once

#include <string>

namespace orvel {

/// A persona of the user's list: `id` addresses it at the auth host, `slug`
/// is the name its credential is stored under and the operator guard reads.
struct PersonaRef {
  std::string id;
  std::string slug;
};

}  // namespace orvel
