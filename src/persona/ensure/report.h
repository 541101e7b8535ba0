#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/persona/ensure/harness/detect.h"
#include "src/persona/ensure/tokens.h"
#include "src/program/output.h"
#include "src/sign_in/setup_git.h"

namespace orvel {

/// The persona's e-mail address still waits for verification.
struct VerificationPending {
  std::string email;
  std::string actor = "self-or-operator";
};

/// Writes the pending document under `--json`, then fails with what has to
/// happen before the persona can be used. Never succeeds.
Status report_verification_pending(const EnsuredPersona& persona, const VerificationPending& pending, bool json,
                                   Output& out);

/// The Git credential helper's set-up: its outcome, or why it failed.
using GitHelperResult = std::variant<GitCredentialHelperOutcome, std::string>;

/// Everything a ready `persona ensure` run reports.
struct EnsureReady {
  const EnsureContext& context;
  EnsuredPersona persona;
  EnsuredToken token;
  std::optional<nlohmann::ordered_json> whoami;
  std::vector<std::string> warnings;
  GitHelperResult git_helper;
  HarnessIdentityOutcome harness;
};

/// Prints the token first when `--print-token` asked for it (and the store
/// could not have kept it), then the report as text or one JSON document.
/// The token never appears anywhere else.
Status report_ensure_result(const EnsureReady& ready, bool json, Output& out, Output& err);

}  // namespace orvel
