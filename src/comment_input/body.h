#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/response.h"

namespace orvel {

class Output;

/// A review comment about to be posted, anchored to lines of one file.
struct NewReviewComment {
  std::string body_md;
  std::string file_path;
  std::optional<std::string> side;  // "new" when absent
  std::int32_t line = 0;
  std::optional<std::int32_t> line_end;
};

/// The body from `-m`, a file, or standard input, unchanged. With neither
/// option a terminal on standard input is refused at once rather than waited
/// on; `--body-file -` reads it anyway, and refuses it when it holds only
/// white space (`refuse_empty_stdin`). A file or standard input is read no
/// further than the body's limit can need (4 bytes for each of its 16,384
/// characters); a longer one is "comment body too long". The file may be a
/// pipe (`<(…)`).
Result<std::string> read_comment_body(const std::optional<std::string>& message,
                                      const std::optional<std::filesystem::path>& body_file);
Result<std::string> read_body_from_stdin();

/// The checks run before anything is sent; their errors are the bare rule.
Status check_comment_body(std::string_view text);
Status check_comment_anchor(const NewReviewComment& comment);
Status check_review_comment(const NewReviewComment& comment);

nlohmann::ordered_json review_comment_body(const NewReviewComment& comment);

/// For a refused listing or comment creation.
Error comment_access_error(std::uint16_t status, const ApiResponse& response);
/// The reply body when the grade was accepted (200 only), else the error.
Result<nlohmann::ordered_json> grade_error_message(const ApiResponse& response);

// With `json`, each prints the reply as received (`print_reply`).
Status render_comment_created(Output& out, const ApiResponse& reply, bool json);
/// A listing of the wrong shape fails before anything is written.
Status render_comment_list(Output& out, const ApiResponse& reply, bool json);
Status comment_rows(Output& out, const std::vector<nlohmann::ordered_json>& comments);
Status render_grade_result(Output& out, const ApiResponse& reply, std::string_view comment_id, bool json);

}  // namespace orvel
