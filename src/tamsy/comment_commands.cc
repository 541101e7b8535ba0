/*
 * Runs each verb of the comment command: listing one page or every page, adding a comment with
 * images, deleting, voting and moderating. run_comment visits the parsed verb with VerbRunner,
 * which checks the id as a path segment and picks the acting client where the verb takes one. Each
 * verb's coroutine then sends its requests through ApiClient and maps a status it does not expect
 * to an error. Adding first reads and measures the body and files in prepare_comment. upload_image
 * then sends each image, and only after that is the body posted with the returned links appended.
 */
#include "src/tamsy/comment_commands.h"

#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/nfc.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/comment_input/attachments.h"
#include "src/comment_input/body.h"
#include "src/tamsy/comment_render.h"
#include "src/tamsy/comment_walk.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// Counted in characters by check_comment_length, not in bytes.
constexpr std::size_t kCommentLimit = 4000;

RequestPath comment_path(std::string comment_id) { return {"v1", "tamsy", "comments", std::move(comment_id)}; }

RequestPath thread_path(std::string public_id) {
  return {"v1", "tamsy", "verdicts", std::move(public_id), "comments"};
}


// One page's reply; a status other than 200 is the thread's error. With
// `as_text` the page is kept as received, to be printed as it is.
boost::asio::awaitable<Result<ApiResponse>> comment_page_reply(const ApiClient& client, std::string public_id,
                                                               std::string sort, std::optional<std::int64_t> limit,
                                                               std::optional<std::string> cursor, bool as_text) {
  ApiRequest request;
  request.path = thread_path(std::move(public_id));
  // Sort is always sent; limit and cursor only when given.
  request.query = {{"sort", std::move(sort)}};
  if (limit) request.query.emplace_back("limit", std::to_string(*limit));
  if (cursor) request.query.emplace_back("cursor", std::move(*cursor));
  request.body_as_text = as_text;
  Result<ApiResponse> response = co_await client.send(std::move(request));
  // A transport failure is returned before any status is looked at.
  if (!response) co_return std::move(response).error();
  if (response->status != 200) {
    // The error reply's kept text is read first so tamsy_http_error sees its body.
    Result<ApiResponse> read = read_kept_text(std::move(*response));
    if (!read) co_return std::move(read).error();
    co_return tamsy_http_error(read->status, read->body, "comment thread");
  }
  co_return std::move(response);
}

boost::asio::awaitable<Status> list_page(ApiClient client, cli::CommentCommand::List list, bool json,
                                         Output& out) {
  // The sort choice becomes the name used both in the query and in the resume command.
  const std::string& sort = cli::value_name(list.sort);
  if (json) {
    // Only printed: never held as a generic value, however large.
    Result<ApiResponse> reply =
        co_await comment_page_reply(client, list.public_id, sort, list.limit, list.cursor, true);
    if (!reply) co_return std::move(reply).error();
    co_return print_json_or_error(out, *reply, 200);
  }
  Result<nlohmann::ordered_json> page =
      co_await fetch_comment_page(client, list.public_id, sort, list.limit, list.cursor);
  if (!page) co_return std::move(page).error();
  Result<CommentThreadDto> thread = decode_comment_thread(*page);
  if (!thread) co_return std::move(thread).error();
  std::optional<std::string> resume;
  // A resume command is built only when the service gives a next cursor; otherwise
  // render_comment_page gets nullopt.
  if (thread->next_cursor)
    resume = comment_list_next_command(list.public_id, sort, list.limit, *thread->next_cursor);
  co_return render_comment_page(out, *thread, resume);
}

Error upload_status_error(std::uint16_t status, const nlohmann::ordered_json& body, const std::string& path) {
  // 401 gives the expired-credential message, 413 names the file and the limit in bytes, and 429
  // gives the quota message. Any other status wraps the generic error's message with the file's
  // path.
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

/// The image's link line once the service holds it.
boost::asio::awaitable<Result<std::string>> upload_image(const ApiClient& client,
                                                         const CommentAttachment& image) {
  RequestPath path = {"v1", "tamsy", "comment-images"};
  Result<ApiResponse> response = co_await client.post(std::move(path), attachment_upload_body(image));
  if (!response) co_return std::move(response).error();
  // Both 200 and 201 count as the image being held.
  if (response->status != 200 && response->status != 201)
    co_return upload_status_error(response->status, response->body, image.path);
  const nlohmann::ordered_json& body = response->body;
  // A body that is not an object is treated as one without a url.
  auto url = body.is_object() ? body.find("url") : body.end();
  // A missing, non-string or empty url is the missing-url error naming the file.
  if (url == body.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    co_return upload_missing_url_error(image.path);
  // The link line is built from the image's name and the url the service returned.
  co_return attachment_markdown_link(image.name, url->get_ref<const std::string&>());
}

/// A comment read and measured, ready for its uploads and its post.
struct PreparedComment {
  // The body as read, before any links are appended.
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
  // Only a body with images is measured here, with the links tamsy_attachment_links gives
  // appended, so a body that passes the limit only once links are added fails before any upload.
  if (!images.empty()) ORVEL_TRY(check_comment_length(append_attachment_links(body, tamsy_attachment_links(images))));
  return PreparedComment{std::move(body), std::move(images)};
}

boost::asio::awaitable<Status> add_comment(ApiClient client, std::string public_id,
                                           std::optional<std::string> reply_to, PreparedComment comment, bool json,
                                           Output& out) {
  std::string body = std::move(comment.body);
  if (!comment.images.empty()) {
    std::vector<std::string> links;
    // Uploads run one after another in attach order; the first failure ends the verb and no
    // comment is posted.
    for (const CommentAttachment& image : comment.images) {
      Result<std::string> link = co_await upload_image(client, image);
      if (!link) co_return std::move(link).error();
      links.push_back(std::move(*link));
    }
    // The returned links are appended in the same order as the images.
    body = append_attachment_links(body, links);
  }
  nlohmann::ordered_json request;
  request["body"] = std::move(body);
  // A null parent makes a root comment; a reply_to value is sent as is.
  request["parent_comment_id"] = reply_to ? nlohmann::ordered_json(*reply_to) : nullptr;
  Result<ApiResponse> response = co_await client.post(thread_path(std::move(public_id)), std::move(request));
  if (!response) co_return std::move(response).error();
  // Only 201 counts as posted.
  if (response->status != 201) co_return tamsy_http_error(response->status, response->body, "comment");
  co_return print_posted_comment(out, json, response->body);
}

boost::asio::awaitable<Status> delete_comment(ApiClient client, std::string comment_id, Output& out) {
  // comment_id is copied here, not moved, because the message below still uses it.
  Result<ApiResponse> response = co_await client.delete_(comment_path(comment_id));
  if (!response) co_return std::move(response).error();
  // Only 204 counts as deleted.
  if (response->status != 204) co_return tamsy_http_error(response->status, response->body, "comment");
  // The same line under `--json`: the service answers with no body.
  co_return out.write("deleted comment " + comment_id +
                      " \xE2\x80\x94 removed from the thread; a placeholder remains only if replies hang off it.\n");
}

Status print_vote(const Result<ApiResponse>& response, bool json, Output& out) {
  if (!response) return response.error();
  // Only 200 is accepted for a vote reply.
  if (response->status != 200) return tamsy_http_error(response->status, response->body, "comment vote");
  if (json) return print_json(out, response->body);
  // Without json the tally is decoded; a reply that does not decode is the unreadable-reply error.
  ORVEL_ASSIGN_OR_RETURN(CommentTallyDto tally, decode_reply<CommentTallyDto>(response->body, "payload"));
  // With 3 up, 1 down and score 2 the line starts "+3/-1 (score 2)"; an absent viewer_vote prints
  // "none".
  return out.write("+" + std::to_string(tally.upvotes) + "/-" + std::to_string(tally.downvotes) + " (score " +
                   std::to_string(tally.score) + ") \xC2\xB7 you: " + tally.viewer_vote.value_or("none") + "\n");
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 4.
boost::asio::awaitable<Status> vote_comment(ApiClient client, std::string comment_id, cli::VoteDirection direction,
                                            bool json, Output& out) {
  // The path becomes v1/tamsy/comments/{id}/vote.
  RequestPath path = comment_path(std::move(comment_id));
  path.emplace_back("vote");
  // Clearing deletes the vote; otherwise a put sends direction up or down.
  if (direction.clear) {
    Result<ApiResponse> response = co_await client.delete_(std::move(path));
    co_return print_vote(response, json, out);
  }
  nlohmann::ordered_json body;
  body["direction"] = direction.up ? "up" : "down";
  Result<ApiResponse> response = co_await client.put(std::move(path), std::move(body));
  co_return print_vote(response, json, out);
}

boost::asio::awaitable<Status> moderate_comment(ApiClient client, std::string comment_id,
                                                cli::ModerateAction action, bool json, Output& out) {
  RequestPath path = comment_path(std::move(comment_id));
  // The path becomes v1/tamsy/comments/{id}/moderation.
  path.emplace_back("moderation");
  nlohmann::ordered_json body;
  // hide sends hidden; any other action sends active.
  body["state"] = action.hide ? "hidden" : "active";
  Result<ApiResponse> response = co_await client.put(std::move(path), std::move(body));
  if (!response) co_return std::move(response).error();
  if (response->status != 200)
    co_return tamsy_http_error(response->status, response->body, "comment moderation");
  if (json) co_return print_json(out, response->body);
  Result<ModerationDto> result = decode_reply<ModerationDto>(response->body, "payload");
  if (!result) co_return std::move(result).error();
  std::string text = "comment " + result->id + " is now " + result->state + "\n";
  // The extra explanation is printed only when the reply's state is hidden.
  if (result->state == "hidden")
    text += "non-admin readers see it as a deleted placeholder; its replies stay visible.\n";
  co_return out.write(text);
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
// `--reply-to` travels in the body and is the service's to judge.
struct VerbRunner {
  // Each verb handler moves this client out, so one VerbRunner serves a single visit.
  ApiClient client;
  bool json;
  Output& out;

  boost::asio::awaitable<Status> operator()(cli::CommentCommand::List& list) {
    if (Status s = check_path_segment(list.public_id); !s) return async::ready(std::move(s));
    // With all set, the given cursor is the walk's starting point and limit applies to each page
    // fetched.
    if (list.all)
      return walk_comment_pages(std::move(client), std::move(list.public_id), cli::value_name(list.sort),
                                list.limit, std::move(list.cursor), out, json);
    return list_page(std::move(client), std::move(list), json, out);
  }
  boost::asio::awaitable<Status> operator()(cli::CommentCommand::Add& add) {
    if (Status s = check_path_segment(add.public_id); !s) return async::ready(std::move(s));
    // Preparation runs before any coroutine starts, so a bad file or an overlong body fails with
    // no request sent.
    Result<PreparedComment> comment = prepare_comment(add);
    if (!comment) return async::ready(Status(std::move(comment).error()));
    // Posting acts as act_as; listing and moderating use the client as given.
    return add_comment(acting_as(std::move(client), add.act_as), std::move(add.public_id), std::move(add.reply_to),
                       std::move(*comment), json, out);
  }
  boost::asio::awaitable<Status> operator()(cli::CommentCommand::Delete& del) {
    if (Status s = check_path_segment(del.comment_id); !s) return async::ready(std::move(s));
    return delete_comment(acting_as(std::move(client), del.act_as), std::move(del.comment_id), out);
  }
  boost::asio::awaitable<Status> operator()(cli::CommentCommand::Vote& vote) {
    if (Status s = check_path_segment(vote.comment_id); !s) return async::ready(std::move(s));
    return vote_comment(acting_as(std::move(client), vote.act_as), std::move(vote.comment_id), vote.direction,
                        json, out);
  }
  boost::asio::awaitable<Status> operator()(cli::CommentCommand::Moderate& moderate) {
    if (Status s = check_path_segment(moderate.comment_id); !s) return async::ready(std::move(s));
    // Moderation takes no act_as and uses the client as given.
    return moderate_comment(std::move(client), std::move(moderate.comment_id), moderate.action, json, out);
  }
};

}  // namespace

boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_comment_page(const ApiClient& client,
                                                                          std::string public_id,
                                                                          std::string sort,
                                                                          std::optional<std::int64_t> limit,
                                                                          std::optional<std::string> cursor) {
  // With as_text false the body arrives parsed as JSON.
  Result<ApiResponse> response = co_await comment_page_reply(client, std::move(public_id), std::move(sort), limit,
                                                             std::move(cursor), false);
  if (!response) co_return std::move(response).error();
  co_return std::move(response->body);
}

Result<CommentThreadDto> decode_comment_thread(const nlohmann::ordered_json& value) {
  return decode_reply<CommentThreadDto>(value, "comment thread");
}

Status check_comment_length(std::string_view text) {
  // Only the trimmed text is counted, so leading and trailing white space is free.
  std::string_view trimmed = trim_white_space(text);
  // Bytes that are not UTF-8 have no normal form; each invalid piece then
  // counts as one character, as everywhere else.
  std::optional<std::string> composed = to_nfc(trimmed);
  const std::size_t count = char_count(composed ? std::string_view(*composed) : trimmed);
  // 4000 characters pass; 4001 gives the error with the count.
  if (count <= kCommentLimit) return {};
  return Error("the comment would be " + std::to_string(count) +
               " characters once its attachments are appended \xE2\x80\x94 the limit is " +
               std::to_string(kCommentLimit) + ".");
}

Status print_posted_comment(Output& out, bool json, const nlohmann::ordered_json& reply) {
  if (json) return print_json(out, reply);
  // "?" stays when the reply is not an object or its id is missing or not a string.
  std::string id = "?";
  if (reply.is_object()) {
    auto it = reply.find("id");
    if (it != reply.end() && it->is_string()) id = it->get<std::string>();
  }
  return out.write("posted comment " + id + "\n");
}

boost::asio::awaitable<Status> run_comment(ApiClient client, cli::CommentCommand command, bool json, Output& out) {
  // VerbRunner holds out by reference, so out must outlive the verb's coroutine.
  return std::visit(VerbRunner{std::move(client), json, out}, command.verb);
}

}  // namespace orvel
