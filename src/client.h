#pragma once

#include <optional>
#include <string>

#include "lib/base/error.h"

namespace orvel {

/// The client through which a command reaches the hosted services, built for
/// the identity the command acts as. The driver builds it before the handler
/// runs for the groups that take one; the handler owns it until it ends.
class ApiClient {
 public:
  /// The client for `acting_persona` (none: the user).
  static Result<ApiClient> load(const std::optional<std::string>& acting_persona);

  const std::optional<std::string>& acting_persona() const { return acting_persona_; }

 private:
  explicit ApiClient(std::optional<std::string> acting_persona)
      : acting_persona_(std::move(acting_persona)) {}

  std::optional<std::string> acting_persona_;
};

}  // namespace orvel
