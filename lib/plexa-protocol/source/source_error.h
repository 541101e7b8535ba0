#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/base/error.h"

/// The protocol's own error record: why a job, a tool call or a result failed,
/// as the peer reads it.
namespace orvel::plexa::source {

enum class SourceErrorCodeV1 : std::uint8_t {
  source_client_disconnected,
  source_unavailable,
  source_changed,
  source_protocol_incompatible,
  client_upgrade_required,
  source_grant_invalid,
  source_tool_denied,
  source_budget_exhausted,
  source_evidence_invalid,
};

struct SourceErrorV1 {
  SourceErrorCodeV1 code = SourceErrorCodeV1::source_unavailable;
  std::string message;
  std::optional<std::string> source_id;
  std::optional<std::string> logical_path;

  bool operator==(const SourceErrorV1&) const = default;
};

Status validate_source_error(const SourceErrorV1& error);

}  // namespace orvel::plexa::source
