#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/value_sets.h"
#include "src/sys/env.h"

namespace orvel {

/// What `persona ensure` did about the harness's identity, for its report.
struct HarnessIdentityOutcome {
  /// Lines for the operator, in order.
  std::vector<std::string> notes;
  /// The configuration file written or examined.
  std::optional<std::string> config_path;
  /// The command that continues the harness session after a restart.
  std::optional<std::string> resume_command;
  /// This run wrote the identity into the configuration.
  bool configured = false;
  /// The harness session must restart to pick the identity up.
  bool restart_required = false;
  /// The harness that was configured or examined.
  std::optional<cli::HarnessKind> kind;
};

/// The harness this command runs in, judged by the environment markers of
/// Claude Code and then by the names of its ancestor processes, starting at
/// `parent_pid`.
std::optional<cli::HarnessKind> detect_harness(const EnvPort& env, std::uint32_t parent_pid);

/// Walks up from `pid` with `ps`, at most 24 processes, until a process is
/// named like a harness. Any failure of `ps` ends the walk with no harness.
/// `ps` is looked up on the PATH of `env`.
std::optional<cli::HarnessKind> harness_from_ancestry(const EnvPort& env, std::uint32_t pid);

/// The last step of `persona ensure` before its report: writes the identity
/// of persona `slug` into the configuration of the harness named by
/// `harness` (`--harness`) or else detected, and says what the operator must
/// do next. With `no_harness_config` (`--no-harness-config`) nothing is
/// detected or written. Never fails: the persona's credential is usable
/// either way, so whatever goes wrong becomes advice.
HarnessIdentityOutcome configure_harness_identity(bool no_harness_config,
                                                  std::optional<cli::HarnessKind> harness,
                                                  std::string_view slug, const EnvPort& env,
                                                  std::uint32_t parent_pid);

}  // namespace orvel
