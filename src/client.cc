/*
 * Builds an ApiClient that only records the persona it acts as.
 */
#include "src/client.h"

namespace orvel {

Result<ApiClient> ApiClient::load(const std::optional<std::string>& acting_persona) {
  return ApiClient(acting_persona);
}

}  // namespace orvel
