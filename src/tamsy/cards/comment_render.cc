/*
 * Prints a comment thread depth first: a header line per comment, its body lines indented two
 * spaces under it, and its replies one level deeper. The page footer follows, and there are
 * helpers for the resume command and the page-cap notice. Each write goes through `ORVEL_TRY`, so
 * the first failed write stops the output and its status is returned.
 */
#include "src/tamsy/cards/comment_render.h"

#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// A comment without a body prints only its id and "[deleted]", with no author, votes or date.
std::string header(const CommentDto& c) {
  if (!c.body) return c.id + "  [deleted]";
  std::string author = c.author ? c.author->display_name + " (" + c.author->kind + ")" : "unknown author";
  std::string line = c.id + "  " + author + " \xC2\xB7 +" + std::to_string(c.upvotes) + "/-" +
                     std::to_string(c.downvotes) + " (score " + std::to_string(c.score) + ") \xC2\xB7 you: " +
                     c.viewer_vote.value_or("none") + " \xC2\xB7 " + c.created_at;
  // `state` is optional; an absent state is unequal to "hidden" and adds no tag.
  if (c.state == "hidden") line += " [hidden]";
  if (c.own) line += " [yours]";
  return line;
}

// Lines end at "\n"; a "\r" before it is part of the break.
Status write_body(Output& out, std::string_view body, const std::string& indent) {
  // Each line gets the indent plus two spaces, and all lines go out in one write. Tracing
  // "a\r\nb\n" gives "a", then "b", then an empty rest, so a final LF adds no blank line. Interior
  // empty lines stay as indent-only lines.
  std::string_view rest = trim_trailing_white_space(body);
  std::string text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text += indent + "  ";
    text += line;
    text += '\n';
    // No LF left means the last line, with no break after it, has been written.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out.write(text);
}

}  // namespace

// The indent is two spaces per level: depth 2 puts the header at four spaces and the body at six.
// The recursion follows the reply nesting.
Status render_comment_row(Output& out, const CommentDto& comment, std::size_t depth) {
  const std::string indent(2 * depth, ' ');
  ORVEL_TRY(out.write_line(indent + header(comment)));
  if (comment.body) ORVEL_TRY(write_body(out, *comment.body, indent));
  for (const CommentDto& reply : comment.replies) ORVEL_TRY(render_comment_row(out, reply, depth + 1));
  return {};
}

Status render_comment_page(Output& out, const CommentThreadDto& thread,
                           const std::optional<std::string>& resume) {
  for (const CommentDto& root : thread.comments) ORVEL_TRY(render_comment_row(out, root, 0));
  // An empty page has two wordings: the verdict has no comments at all, or only this page is
  // empty.
  if (thread.comments.empty())
    ORVEL_TRY(out.write(thread.comment_count == 0 ? "no comments on this verdict yet.\n"
                                                  : "no comments on this page.\n"));
  ORVEL_TRY(out.write_line(std::to_string(thread.comment_count) + " comments on this verdict"));
  if (thread.truncated)
    ORVEL_TRY(out.write("some replies were dropped by the server's row cap \xE2\x80\x94 no later page returns them.\n"));
  if (resume) ORVEL_TRY(out.write_line("next: " + *resume));
  return {};
}

std::string comment_list_next_command(std::string_view public_id, std::string_view sort,
                                      std::optional<std::int64_t> limit, std::string_view cursor) {
  // `sort` and `limit` are written as they are. The cursor is single-quoted because it comes from
  // the service; `public_id` is quoted by `shell_arguments`.
  std::string options = "--sort " + std::string(sort);
  if (limit) options += " --limit " + std::to_string(*limit);
  options += " " + shell_option("--cursor", cursor, shell_single_quote);
  return "orvel tamsy comment list " + shell_arguments({public_id}, options);
}

// Prints the number of pages walked and the cursor to resume from, in the same "next:" form as the
// page footer.
Status comment_walk_cap_notice(Output& out, std::size_t pages, std::string_view resume) {
  ORVEL_TRY(out.write_line("stopped after " + std::to_string(pages) + " pages; resume with --cursor <c>"));
  return out.write_line("next: " + std::string(resume));
}

}  // namespace orvel
