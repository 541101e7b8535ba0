#pragma once

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/program/output.h"
#include "src/skill_files/refresh_payload.h"
#include "src/update/command.h"

namespace orvel {

/// `orvel update`: replaces this executable with the latest release and
/// refreshes the installed skills through it. With `--check` it only says
/// whether a newer release exists, and exits 1 when one does.
boost::asio::awaitable<Status> run_update(RunContext& run, cli::Update command);

/// The outcome: the JSON record, indented like every other, or the text for
/// a person.
Status print_update_report(std::string_view status, std::string_view latest,
                           const std::vector<skills::RefreshRecord>& records, bool json, Output& out);

/// Runs the freshly installed `executable` to refresh the installed skills
/// and reads back what it rewrote.
Result<std::vector<skills::RefreshRecord>> refresh_skills_with_binary(const std::string& executable);

/// After a successful command, tells a person at a terminal, at most once a
/// day, that a newer release exists. Never fails and never changes the outcome.
void update_notice(bool json, bool excluded);

}  // namespace orvel
