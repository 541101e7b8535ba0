// `orvel tamsy comment add`: a comment on a verdict, its images uploaded
// first and linked at its end.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/base/nfc.h"
#include "lib/base/utf8.h"
#include "src/client/url.h"
#include "src/comment_input/attachments.h"
#include "src/comment_input/body.h"
#include "src/tamsy/cards/comment_render.h"
#include "src/tamsy/comment/comment.h"
#include "src/tamsy/comment/requests.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/receipts.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// Named here because the renderers' `json` flag hides the namespace.
using json::string_member;

constexpr std::size_t kCommentLimit = 4000;

// A comment with images must fit the service's 4000 characters once the
// links are in, counted as the service counts: ends trimmed, composed (NFC),
// by character.
Status check_comment_length(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // Bytes that are not UTF-8 have no normal form; each invalid piece then
  // counts as one character, as everywhere else.
  std::optional<std::string> composed = to_nfc(trimmed);
  const std::size_t count = char_count(composed ? std::string_view(*composed) : trimmed);
  if (count <= kCommentLimit) return {};
  return Error("the comment would be " + std::to_string(count) +
               " characters once its attachments are appended \xE2\x80\x94 the limit is " +
               std::to_string(kCommentLimit) + ".");
}

constexpr std::string_view kPosted = "the comment was posted";

// The reply as JSON, or "posted comment {id}". Any success status posted
// it; an empty reply, or one without the comment's id, says so in a warning
// instead.
Status print_posted_comment(Output& out, bool json, const ApiResponse& reply, std::string_view public_id) {
  return show_receipt(out, reply,
                      receipt_of(tamsy_receipts::kCommentAdd, std::string(kPosted),
                                 "orvel tamsy comment list " + shell_quote(public_id)),
                      json, [json](Output& o, const ApiResponse& posted) {
                        if (json) return print_reply(o, posted);
                        return o.write_line("posted comment " + cut_line(*string_member(posted.body, "id")));
                      });
}

Error upload_status_error(std::uint16_t status, const nlohmann::ordered_json& body, const std::string& path) {
  switch (status) {
    case 401:
      return Error(std::string(kCredentialExpiredMessage));
    case 413:
      return Error(path + " is too large to attach; the limit is " + std::to_string(kAttachmentLimit) + " bytes.");
    case 429:
      return Error("comment image quota reached \xE2\x80\x94 try again tomorrow.");
    default:
      return Error("attaching " + path + " failed: " + tamsy_http_error(status, body, "comment images").message());
  }
}

/// The image's address once the service holds it, into `uploaded`. An image
/// the service accepted is there even when its address did not come back: it
/// stays on the service all the same.
boost::asio::awaitable<Result<std::string>> upload_image(const ApiClient& client, const CommentAttachment& image,
                                                         std::vector<std::string>& uploaded) {
  RequestPath path = {"v1", "tamsy", "comment-images"};
  Result<ApiResponse> response = co_await client.post(std::move(path), attachment_upload_body(image));
  if (!response) {
    if (client.take_unread_reply(response.error())) uploaded.push_back(unknown_address(image.path));
    co_return std::move(response).error();
  }
  if (!is_success(response->status)) co_return upload_status_error(response->status, response->body, image.path);
  const std::string* url = json::string_member(response->body, "url");
  if (url == nullptr || url->empty()) {
    uploaded.push_back(unknown_address(image.path));
    co_return upload_missing_url_error(image.path);
  }
  uploaded.push_back(*url);
  co_return *url;
}

/// A comment read and measured, ready for its uploads and its post.
struct PreparedComment {
  std::string body;
  std::vector<CommentAttachment> images;
};

// Everything is read and measured before the first upload, so that a bad
// file or a long body leaves nothing on the service.
Result<PreparedComment> prepare_comment(const cli::CommentCommand::Add& add) {
  std::optional<std::filesystem::path> body_file;
  if (add.body_file) body_file = *add.body_file;
  ORVEL_ASSIGN_OR_RETURN(std::string body, read_comment_body(add.message, body_file));
  ORVEL_ASSIGN_OR_RETURN(std::vector<CommentAttachment> images, read_attachments(add.attach));
  if (!images.empty()) ORVEL_TRY(check_comment_length(append_attachment_links(body, tamsy_attachment_links(images))));
  return PreparedComment{std::move(body), std::move(images)};
}

// The comment as the service created it; what posting it has left on the
// service so far goes into `trail`.
boost::asio::awaitable<Result<ApiResponse>> post_comment(const ApiClient& client, std::string public_id,
                                                         std::optional<std::string> reply_to,
                                                         PreparedComment comment, CommentTrail& trail) {
  std::string body = std::move(comment.body);
  if (!comment.images.empty()) {
    std::vector<std::string> links;
    for (const CommentAttachment& image : comment.images) {
      ORVEL_CO_ASSIGN_OR_RETURN(std::string url, co_await upload_image(client, image, trail.uploaded));
      links.push_back(attachment_markdown_link(image.name, url));
    }
    body = append_attachment_links(body, links);
  }
  nlohmann::ordered_json request;
  request["body"] = std::move(body);
  request["parent_comment_id"] = reply_to ? nlohmann::ordered_json(*reply_to) : nullptr;
  trail.comment_sent = true;
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await client.post(thread_path(std::move(public_id)), std::move(request)));
  if (response.status < 200 || response.status > 299)
    co_return tamsy_http_error(response.status, response.body, "comment");
  co_return response;
}

boost::asio::awaitable<Status> add_comment(RunContext& run, ApiClient client, std::string public_id,
                                           std::optional<std::string> reply_to, PreparedComment comment) {
  CommentTrail trail;
  Result<ApiResponse> created =
      co_await post_comment(client, public_id, std::move(reply_to), std::move(comment), trail);
  if (!created) co_return after_uploads_error(std::move(created).error(), trail);
  co_return print_posted_comment(run.out, run.json, *created, public_id);
}

}  // namespace

boost::asio::awaitable<Status> run_comment_add(RunContext& run, cli::CommentCommand::Add command) {
  if (Status s = check_path_segment(command.public_id); !s) return async::ready(std::move(s));
  Result<PreparedComment> comment = prepare_comment(command);
  if (!comment) return async::ready(Status(std::move(comment).error()));
  return add_comment(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.public_id),
                     std::move(command.reply_to), std::move(*comment));
}

}  // namespace orvel
