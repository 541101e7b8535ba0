#pragma once

#include <string>
#include <string_view>

#include "src/cli/value_sets.h"
#include "src/sys/env.h"

namespace orvel {

/// What `write_harness_identity` found in a harness's configuration, or did to it.
struct HarnessWriteOutcome {
  enum class Kind {
    /// This call wrote the identity into the file.
    kWritten,
    /// The file already sets the identity to this slug; nothing written.
    kAlreadySet,
    /// The file sets ORVEL_AGENT to `existing`, or is an opencode plugin that
    /// this program did not generate: somebody else's, left untouched.
    kOperatorValue,
    /// The file could not be located, read, understood, edited or written:
    /// `error`, on one line with its reason (a reader's with the line and
    /// column where it stopped). The file is left as it was.
    kFailed,
  };
  Kind kind = Kind::kFailed;
  /// The file as displayed text, or the harness's name in angle brackets
  /// when the file cannot be located.
  std::string path;
  std::string existing;
  std::string error;

  friend bool operator==(const HarnessWriteOutcome&, const HarnessWriteOutcome&) = default;
};

/// Makes the harness `kind` start its shell commands with ORVEL_AGENT=<slug>:
/// Claude Code's `settings.json`, Codex's `config.toml`, or the opencode
/// plugin this program generates. These files belong to the harness and its
/// user: only the one setting changes, a value somebody else set is never
/// replaced, and a file is replaced whole through a rename, so neither a
/// crash nor a full disk leaves it half-written. A link at the file stays a
/// link; the file it names is written, or created when it does not exist yet
/// and its folder does. Never fails otherwise.
HarnessWriteOutcome write_harness_identity(cli::HarnessKind kind, std::string_view slug,
                                           const EnvPort& env);

}  // namespace orvel
