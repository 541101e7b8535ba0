#pragma once

#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/skill_files/refresh_payload.h"

namespace orvel {

/// `orvel update`: replaces this executable with the latest release and
/// refreshes the installed skills through it. Its result is the exit status:
/// 0, or 1 when `check` finds a newer release, which is news, not an error.
Result<int> run_update(bool check, bool force, bool json, Output& out);

/// The outcome: one compact JSON line, or the text for a person.
Status print_update_report(std::string_view status, std::string_view latest,
                           const std::vector<skills::RefreshRecord>& records, bool json, Output& out);

/// Runs the freshly installed `executable` to refresh the installed skills
/// and reads back what it rewrote.
Result<std::vector<skills::RefreshRecord>> refresh_skills_with_binary(const std::string& executable);

/// After a successful command, tells a person at a terminal, at most once a
/// day, that a newer release exists. Never fails and never changes the outcome.
void update_notice(bool json, bool excluded);

}  // namespace orvel
