#pragma once

// Showing diffs and reading the service's answers about one diff: the
// sentences that name the fix for each refusal, and the table or JSON form of
// diffs with their web addresses. Nothing here sends a request.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

/// What showing diffs needs, built once per `tdrl diff` command.
struct DiffOutput {
  Output& out;
  /// The code-review base URL as `resolve_base_url` gives it, without its
  /// user information (`http::shown_address`): links are built under it.
  std::string base_url;
  bool json = false;
};

/// The body of a 200 reply about one diff, or the error that tells the user
/// what went wrong and what to do. `action` is the request's word: "show",
/// "update", "mark-ready", "unready", "merge", "rebase-merge" or "close".
Result<nlohmann::ordered_json> map_diff_error(ApiResponse response, std::string_view action);

/// The optional head guards of a merge, each present only when given.
nlohmann::ordered_json merge_guards_body(const std::optional<std::string>& expected_head,
                                         const std::optional<std::string>& expected_target_head,
                                         const std::optional<std::string>& land_head);

/// Prints one diff or an array of them: a table then one "URL: " line per
/// diff, or JSON with each diff's `url` added. `text` is `value` as the
/// service wrote it, which the JSON keeps (numbers' text, repeated keys).
/// Nothing is written unless every address could be formed.
Status render_diff(const DiffOutput& output, const nlohmann::ordered_json& value, std::string_view text,
                   std::string_view owner, std::string_view name);

/// `render_diff` of the diff a reply about one diff holds (`text` as
/// received, empty for an empty body), as an array of one.
Status render_one_diff(const DiffOutput& output, nlohmann::ordered_json diff, std::string_view text,
                       std::string_view owner, std::string_view name);

/// The ending of a change to diff `diff` of `owner`/`name` (`action` as for
/// `map_diff_error`) that the service accepted with any success status:
/// `render_one_diff` of the reply where it holds what the receipt states (the
/// diff's name and state); otherwise a warning that says the change was
/// accepted and names `orvel tdrl diff show` for it (`show_receipt`).
Status show_changed_diff(const DiffOutput& output, const ApiResponse& reply, std::string_view action,
                         std::string_view owner, std::string_view name, std::string_view diff);

/// A copy of `diff` (or, for anything but an object, a new object) with `url`
/// set to the diff's web address under `base_url`. The address is only shown,
/// never requested, so a "." or ".." segment is skipped rather than refused.
Result<nlohmann::ordered_json> diff_web_url(const nlohmann::ordered_json& diff,
                                            std::string_view base_url, std::string_view owner,
                                            std::string_view name);

}  // namespace orvel
