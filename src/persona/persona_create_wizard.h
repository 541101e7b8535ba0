#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/persona/command.h"
#include "src/sys/terminal.h"

namespace orvel {

/// Everything `persona create` sends and hands back, complete: what the
/// command line left open has been asked for or defaulted.
struct PersonaCreateInput {
  std::string slug;
  std::string display_name;
  std::string email;
  /// Repositories in owner/name form, in the order given, duplicates kept.
  std::vector<std::string> merge_grants;
  /// Never empty.
  std::vector<cli::MergeCapability> capabilities;
  /// None: the server picks an icon.
  std::optional<std::string> icon_key;
  std::optional<std::string> git_cert_key_path;
  std::optional<std::string> client_operation_id;
  bool merge_all_current_repos = false;
  cli::GitIdentityScope git_identity = cli::GitIdentityScope::kNone;
  bool operator==(const PersonaCreateInput&) const = default;
};

/// Asks "{label} ({default}): " (or "{label}: " without a default) and
/// returns the trimmed answer, or the default for a blank answer. The end of
/// input is `no_answer`; any failure to ask or to read is "read {label}".
Result<std::string> prompt_line(const TerminalPort& terminal, std::string_view label,
                                std::string_view default_value);

/// The given value trimmed when something is left; otherwise, with
/// `wizard`, the answer to `label` (blank: "{label} is required"), and
/// without it "missing {name}; pass --wizard …".
Result<std::string> require_create_field(const TerminalPort& terminal,
                                         const std::optional<std::string>& given, bool wizard,
                                         std::string_view label, std::string_view name);

/// Turns the command line into the complete input, asking on `terminal`
/// only with `--wizard`. Sends nothing.
Result<PersonaCreateInput> run_persona_create_wizard(const cli::PersonaCreateArgs& args,
                                                     const TerminalPort& terminal);

}  // namespace orvel
