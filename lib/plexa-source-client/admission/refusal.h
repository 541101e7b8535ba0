#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/plexa-protocol/source/source_error.h"

namespace orvel::source_client {

/// Which kind of check refused a call. Failures that are not a check's
/// verdict (a cancelled run, a tool's own error) carry none.
enum class RefusalCategory : std::uint8_t {
  EnvelopeInvalid,
  GrantNotApplicable,
  ToolNotAllowed,
  BudgetExhausted,
  MalformedCall,
  PathOutsideRoot,
  PathExcluded,
  MaterialChanged,
  /// A source the session cannot hold open (no descriptor left): refused
  /// alone, while the others are served.
  CannotHold,
};

/// The one way every step of the source client says no: the error the host
/// will read, and the category of the check for the steps that care.
struct ToolRefusal {
  plexa::source::SourceErrorV1 error;
  std::optional<RefusalCategory> category;

  bool operator==(const ToolRefusal&) const = default;
};

/// The longest bound that a refusal message may take on the wire.
inline constexpr std::size_t kMaxRefusalMessageBytes = 1024;

/// A refusal whose message is cut to `kMaxRefusalMessageBytes` on a character
/// boundary: messages often embed another component's text of any length.
ToolRefusal make_refusal(plexa::source::SourceErrorCodeV1 code, std::string_view message,
                         std::optional<std::string> source_id, std::optional<std::string> logical_path,
                         std::optional<RefusalCategory> category);

}  // namespace orvel::source_client
