/*
 * Gathers, bounds and checks the text of a review comment, builds its request body, turns refusals
 * from the comment endpoints into errors a user can act on, and prints the replies.
 * `read_comment_body` picks one source, and stdin or file bytes pass through `body_text`, which
 * caps the read and requires UTF-8. `check_review_comment` then applies the character limit and
 * the anchor rules before `review_comment_body` is sent. On output, `comment_row` maps one reply
 * object to the cells named by `kCommentHeaders`; both the listing and the created view index them
 * by position, so the two must stay in the same order.
 */
#include "src/comment_input/body.h"

#include <unistd.h>

#include <iterator>

#include "lib/base/fd_io.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/config/text_file.h"
#include "src/program/output.h"
#include "src/program/table.h"
#include "src/sys/fs.h"
#include "src/sys/stdin.h"

namespace orvel {

namespace {

// Named here because the renderers' `json` flag hides the namespace.
using json::bool_member_or;
using json::int64_member;
using json::int64_member_or;
using json::member;
using json::string_member;
using json::string_member_or;

using Json = nlohmann::ordered_json;

// Counted in characters by `char_count`, not in bytes.
constexpr std::size_t kBodyCharLimit = 16384;
// The BODY cell shows the first line of the body, truncated to this many characters.
constexpr std::size_t kBodyCellChars = 60;
// 4 × 16384 = 65536 bytes: the most a body within the character limit can take, since a UTF-8
// character is at most four bytes.
constexpr std::size_t kBodyByteLimit = 4 * kBodyCharLimit;
// Shared by the byte check in `body_text` and the character check, so both report the same rule.
constexpr const char* kBodyTooLong = "comment body too long";
// The columns of a comment's row, in the order `comment_row` fills them.
constexpr const char* kCommentHeaders[] = {"ID", "ANCHOR", "SIDE", "AUTHOR", "DIFF", "STALE", "CREATED", "BODY"};

std::string string_or_dash(const Json& value, const char* key) { return string_member_or(value, key, "-"); }

// "a\r\nb" gives "a"; a lone "a\r" with no newline keeps its "\r", since it is dropped only when a
// newline followed it.
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::vector<std::string> comment_row(const Json& c) {
  std::string id = "-";
  if (const std::string* v = string_member(c, "id")) {
    const std::string& text = *v;
    // The id cell holds only a prefix of 8, measured by `char_prefix_len`.
    id = text.substr(0, char_prefix_len(text, 8));
  }
  // For example "src/a.cc:12-14"; a missing line reads ":0" and a missing path "-".
  std::string anchor = string_or_dash(c, "file_path") + ":" +
                       std::to_string(int64_member_or(c, "line", 0));
  if (auto end = int64_member(c, "line_end")) anchor += "-" + std::to_string(*end);
  std::string author = "-";
  if (const Json* a = member(c, "author")) author = string_or_dash(*a, "display");
  std::string diff = string_or_dash(c, "diff_name");
  // `string_or_dash` returns an empty string as it is, so an empty diff name is turned into "-"
  // here.
  if (diff.empty()) diff = "-";
  const std::string* body = string_member(c, "body_md");
  const std::string body_line = body ? first_line(*body) : "-";
  return {id,
          anchor,
          string_or_dash(c, "side"),
          author,
          diff,
          bool_member_or(c, "is_stale", false) ? "stale" : "",
          string_or_dash(c, "created_at"),
          truncate_chars(body_line, kBodyCellChars)};
}

// A body is read only as far as its limit can need: four bytes at most a
// character, and one more telling a longer input, which is too long whatever
// it holds (a body of /dev/zero or of gigabytes ends at once).
Result<std::string> body_text(Result<std::string> bytes, const std::string& what) {
  // Size is checked before UTF-8, so an input cut at the read bound, possibly mid-character, is
  // reported as too long rather than invalid; that error carries no context.
  if (!bytes) return std::move(bytes).error().context(what);
  if (bytes->size() > kBodyByteLimit) return Error(kBodyTooLong);
  if (!is_valid_utf8(*bytes)) return Error("stream did not contain valid UTF-8").context(what);
  return bytes;
}

}  // namespace

Result<std::string> read_body_from_stdin() {
  // One byte past the limit: exactly 65536 bytes pass, and a 65537th byte proves the input longer.
  return body_text(read_whole(STDIN_FILENO, kBodyByteLimit + 1), "read comment body from stdin");
}

Result<std::string> read_comment_body(const std::optional<std::string>& message,
                                      const std::optional<std::filesystem::path>& body_file) {
  // The `-m` text does not go through `body_text`: no byte cap or UTF-8 check is applied to it
  // here.
  if (message) {
    if (body_file) return Error("use either -m or --body-file, not both");
    return *message;
  }
  if (body_file) {
    // Only the literal "-" means stdin; "./-" is read as a file.
    if (body_file->native() == "-") {
      ORVEL_ASSIGN_OR_RETURN(std::string body, read_body_from_stdin());
      ORVEL_TRY(refuse_empty_stdin("--body-file", body));
      return body;
    }
    return body_text(read_named_file(*body_file, kBodyByteLimit), "read " + display_path(*body_file));
  }
  // Only fd 0 decides: a body piped in while the user watches standard
  // error on a terminal is still read.
  if (::isatty(STDIN_FILENO)) return Error("provide a body via -m, --body-file, or stdin");
  return read_body_from_stdin();
}

Status check_comment_body(std::string_view text) {
  // A body of only white space has characters and passes here.
  const std::size_t chars = char_count(text);
  if (chars == 0) return Error("comment body is empty");
  if (chars > kBodyCharLimit) return Error(kBodyTooLong);
  return {};
}

Status check_comment_anchor(const NewReviewComment& comment) {
  if (trim_white_space(comment.file_path).empty()) return Error("file_path is required");
  // Zero and negative lines are refused; `line_end` equal to `line` is a single-line anchor and
  // passes.
  if (comment.line <= 0) return Error("line must be positive");
  if (comment.side && *comment.side != "new" && *comment.side != "old")
    return Error("side must be \"new\" or \"old\"");
  if (comment.line_end && *comment.line_end < comment.line) return Error("line_end must be >= line");
  return {};
}

Status check_review_comment(const NewReviewComment& comment) {
  ORVEL_TRY(check_comment_body(comment.body_md));
  return check_comment_anchor(comment);
}

Json review_comment_body(const NewReviewComment& comment) {
  Json body = Json::object();
  body["body_md"] = comment.body_md;
  body["file_path"] = comment.file_path;
  body["line"] = comment.line;
  // An absent end is sent as an explicit null, not left out.
  body["line_end"] = comment.line_end ? Json(*comment.line_end) : Json(nullptr);
  body["side"] = comment.side.value_or("new");
  return body;
}

Error comment_access_error(std::uint16_t status, const ApiResponse& response) {
  if (status == 401) return Error(std::string(kCredentialExpiredMessage));
  if (status == 404)
    return Error(
        "Comments aren't available here. Either the review-comments feature isn't enabled for "
        "your account (`feature.tindrel.comments`), or the repo / commit / diff doesn't exist.");
  // Any status other than 401 and 404 gets the generic wording with the reply body.
  return api_status_error(status, response.body);
}

Result<Json> grade_error_message(const ApiResponse& response) {
  switch (response.status) {
    // Only 200 yields the body; any other 2xx falls through to `api_status_error`.
    case 200: return response.body;
    case 401: return Error(std::string(kCredentialExpiredMessage));
    case 404:
      return Error("Comment not found, or the review-comments feature isn't enabled for your account.");
    case 409:
      // Only the flat form names the refusal; a nested code is some other conflict.
      if (const std::string* e = string_member(response.body, "error"); e && *e == "self_grade_forbidden")
        return Error("You can't grade your own comment. Grade a comment another reviewer wrote.");
      break;
  }
  return api_status_error(response.status, response.body);
}

Status render_comment_created(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_reply(out, reply);
  const Json& response = reply.body;
  ORVEL_TRY(out.write_line("created " + cut_line(string_or_dash(response, "id"))));
  // The comment's row holds only the cells the reply fills: what it lacks is
  // left out, never shown as a "-" or "-:0" the write did not record.
  const auto filled = [&](const char* key) {
    const std::string* text = string_member(response, key);
    return text && !text->empty();
  };
  const Json* author = member(response, "author");
  const std::string* body = string_member(response, "body_md");
  // Each entry says whether the cell at the same index of `kCommentHeaders` and `comment_row` was
  // filled by the reply; entry 0 (ID) is unused by the loop.
  const bool held[] = {true,
                       filled("file_path") && int64_member(response, "line").has_value(),
                       filled("side"),
                       author && string_member(*author, "display") && !string_member(*author, "display")->empty(),
                       filled("diff_name"),
                       bool_member_or(response, "is_stale", false),
                       filled("created_at"),
                       body && !first_line(*body).empty()};
  const std::vector<std::string> cells = comment_row(response);
  std::vector<std::string> headers;
  std::vector<std::string> row;
  // Starts at 1 so that ID is added only once some other cell is held; a reply with nothing else
  // prints just the "created" line.
  for (std::size_t i = 1; i < std::size(held); ++i) {
    if (!held[i]) continue;
    headers.push_back(kCommentHeaders[i]);
    row.push_back(cells[i]);
  }
  if (headers.empty()) return {};
  headers.insert(headers.begin(), kCommentHeaders[0]);
  row.insert(row.begin(), cells[0]);
  return render_table(out, headers, {row});
}

Status render_comment_list(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_reply(out, reply);
  const Json& value = reply.body;
  std::vector<Json> rows;
  // Three shapes are accepted: a bare array, an object with a "comments" array, or one object
  // shown as a single row.
  if (value.is_array()) {
    rows.assign(value.begin(), value.end());
  } else if (value.is_object()) {
    if (const Json* comments = member(value, "comments")) {
      if (!comments->is_array()) return Error("expected comments array");
      rows.assign(comments->begin(), comments->end());
    } else {
      rows.push_back(value);
    }
  } else {
    return Error("expected JSON object or array");
  }
  return comment_rows(out, rows);
}

Status comment_rows(Output& out, const std::vector<Json>& comments) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(comments.size());
  for (const Json& c : comments) rows.push_back(comment_row(c));
  // A listing always shows every column, with missing values as "-".
  return render_table(out, std::vector<std::string>(std::begin(kCommentHeaders), std::end(kCommentHeaders)), rows);
}

Status render_grade_result(Output& out, const ApiResponse& reply, std::string_view comment_id, bool json) {
  if (json) return print_reply(out, reply);
  // The reply body is not used; the id given by the caller is echoed.
  return out.write_line("graded " + std::string(comment_id));
}

}  // namespace orvel
