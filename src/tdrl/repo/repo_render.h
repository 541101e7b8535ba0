#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

// The renderers of `tdrl repo`. Each takes a reply as the service sent it
// and the global `--json` flag; with `--json` the reply is printed unchanged
// unless said otherwise.

/// "public", "private", or "-" when the service did not say.
const char* visibility_word(std::optional<bool> is_public);

/// One repository per row; keys missing or of another type show as "-".
Status render_repo_list(Output& out, const ApiResponse& reply, bool json);

/// The created repository as `render_repo_list` shows it, when the reply
/// names it (`owner` and `name`); with `--json`, the reply, when there is
/// one.
Status render_created_repo(Output& out, const ApiResponse& reply, bool json);

/// One row per element of `repos` (owner, name, purge_after), or the first
/// missing key as "repository response missing {key}".
Result<std::vector<std::vector<std::string>>> pending_deletion_rows(
    const nlohmann::ordered_json& repos);

/// The page as a table, then the command that reads the next one.
Status render_pending_deletions(Output& out, const ApiResponse& reply, bool json);

/// The deletion and the command that restores the repository. An owner or
/// name from the reply that `repo restore` cannot take back as printed (a
/// "/" in it, ".", "..", empty) leaves the command out, and the line names
/// the value instead.
Status render_deletion_scheduled(Output& out, const ApiResponse& reply, bool json);

/// Checks the reply in both modes; `--json` prints a summary object of its
/// own, not the reply.
Status render_visibility(Output& out, const ApiResponse& reply, bool json);

Status render_auto_delete(Output& out, const ApiResponse& reply, bool json);

/// `render_auto_delete` of settings read back after a change, which shows
/// no default: without the boolean it fails.
Status render_auto_delete_read_back(Output& out, const ApiResponse& reply, bool json);

}  // namespace orvel
