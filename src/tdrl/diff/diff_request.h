#pragma once

// What several `tdrl diff` verbs share: where a repository's diffs live, how
// diffs are shown, one diff read or changed in place, and the body `ready`
// and `update` build from the command line.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/tdrl/diff/diff_display.h"

namespace orvel {

/// internal/repos/OWNER/REPO followed by `rest`.
RequestPath diff_repo_path(const std::pair<std::string, std::string>& repo,
                           std::initializer_list<std::string> rest);

/// How the verbs about diffs themselves show them. The base URL is known
/// before any of their other checks is made.
Result<DiffOutput> diff_output(const RunContext& run);

/// One diff read ("GET") or changed in place ("PATCH"), printed like an
/// action's result.
boost::asio::awaitable<Status> send_one_diff(const ApiClient& client, std::string method,
                                             RequestPath path, nlohmann::ordered_json body,
                                             std::string action,
                                             std::pair<std::string, std::string> repo,
                                             DiffOutput output);

/// `target_ref` and `description`, each only when given; the description is
/// the text or the whole file, unchanged. Possibly the empty object.
Result<nlohmann::ordered_json> diff_update_body(
    const std::optional<std::string>& target, const std::optional<std::string>& description,
    const std::optional<std::filesystem::path>& description_file);

/// `diff_update_body`, refusing one that would change nothing.
Result<nlohmann::ordered_json> require_update_fields(
    const std::optional<std::string>& target, const std::optional<std::string>& description,
    const std::optional<std::filesystem::path>& description_file);

}  // namespace orvel
