// `tdrl diff comment`: one review comment, its images uploaded first.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/shell_quote.h"
#include "src/client/url.h"
#include "src/comment_input/attachments.h"
#include "src/comment_input/body.h"
#include "src/config/text_file.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/diff/attribution_header.h"
#include "src/tdrl/diff/diff_action.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/receipts.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;
using boost::asio::awaitable;

// What an image upload's refusal means for the comment being written.
Error upload_error(const ApiResponse& response, const CommentAttachment& image,
                   const std::pair<std::string, std::string>& repo) {
  const std::string path = display_path(image.path);
  const std::string repo_text = repo.first + "/" + repo.second;
  switch (response.status) {
    case 401:
      return Error(std::string(kCredentialExpiredMessage));
    case 403:
      return Error("You don't have write access to " + repo_text + ", so " + path +
                   " can't be attached.");
    case 404:
      return Error("Repo " + repo_text +
                   " not found, or comment attachments aren't enabled for your account.");
    case 413:
      return Error(path + " is too large to attach; the limit is " +
                   std::to_string(kAttachmentLimit) + " bytes.");
    default:
      return Error("attaching " + path +
                   " failed: " + api_status_error(response.status, response.body).message());
  }
}

// One image's address once the service holds it, into `uploaded`. An image
// the service accepted is there even when its address did not come back: it
// stays on the service all the same.
awaitable<Status> upload_attachment(const ApiClient& client, const CommentAttachment& image,
                                    const std::pair<std::string, std::string>& repo,
                                    std::vector<std::string>& uploaded) {
  RequestPath path{"v1", "repos", repo.first, repo.second, "comment-images"};
  Result<ApiResponse> response = co_await client.post(std::move(path), attachment_upload_body(image));
  if (!response) {
    if (client.take_unread_reply(response.error())) uploaded.push_back(unknown_address(image.path));
    co_return std::move(response).error();
  }
  if (!is_success(response->status)) co_return upload_error(*response, image, repo);
  const std::string* url = json::string_member(response->body, "url");
  if (url == nullptr || url->empty()) {
    uploaded.push_back(unknown_address(image.path));
    co_return upload_missing_url_error(display_path(image.path));
  }
  uploaded.push_back(*url);
  co_return Status{};
}

// Uploads the images in order, each address into `uploaded`; the first
// refusal stops the rest, and what was uploaded stays on the server.
awaitable<Status> upload_attachments(const ApiClient& client, const std::vector<CommentAttachment>& images,
                                     const std::pair<std::string, std::string>& repo,
                                     std::vector<std::string>& uploaded) {
  for (const CommentAttachment& image : images) ORVEL_CO_TRY(co_await upload_attachment(client, image, repo, uploaded));
  co_return Status{};
}

// The head of a ready diff, which a comment given `--diff` is anchored to.
awaitable<Result<std::string>> ready_diff_head(const ApiClient& client, RequestPath path) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  const Json& diff = response.body;
  const std::string* state = json::string_member(diff, "state");
  if (state == nullptr || *state != "ready")
    co_return Error("--diff requires a ready diff; use --commit for a specific commit");
  const std::string* head = json::string_member(diff, "head_sha");
  if (head == nullptr || head->empty()) co_return Error("--diff requires a ready diff with a head sha");
  ORVEL_CO_TRY(check_path_segment(*head));
  co_return *head;
}

/// A comment whose body, images and anchor passed every check.
struct CheckedComment {
  cli::DiffCommand::Comment command;
  std::pair<std::string, std::string> repo;
  NewReviewComment review;
  std::vector<CommentAttachment> images;
};

// Everything that needs no service, in order; nothing is sent before it ends.
Result<CheckedComment> check_comment(cli::DiffCommand::Comment c) {
  ORVEL_ASSIGN_OR_RETURN(auto repo, parse_owner_name(c.repo));
  ORVEL_ASSIGN_OR_RETURN(std::string body, read_comment_body(c.message, c.body_file));
  std::vector<std::string> paths;
  for (const auto& p : c.attach) paths.push_back(p.string());
  ORVEL_ASSIGN_OR_RETURN(std::vector<CommentAttachment> images, read_attachments(paths));
  NewReviewComment review{std::move(body), c.file_path, c.side, c.line, c.line_end};
  ORVEL_TRY(check_review_comment(review));
  if (!images.empty()) {
    // A body that only its links make too long is refused before any upload.
    ORVEL_TRY(check_comment_body(append_attachment_links(
        review.body_md, predicted_attachment_links(images, repo.first, repo.second))));
  }
  if (!c.commit && !c.diff) return Error("provide either --commit or --diff");
  if (c.commit && c.diff) return Error("use either --commit or --diff, not both");
  ORVEL_TRY(check_path_segment(c.commit ? *c.commit : *c.diff));
  return CheckedComment{std::move(c), std::move(repo), std::move(review), std::move(images)};
}

// What posting a checked comment owns.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct CommentTask {
  const ApiClient& client;
  CheckedComment checked;
  bool json;
  Output& out;
};

// The comment as the service created it.
awaitable<Result<ApiResponse>> post_comment_steps(CommentTask& task, CommentTrail& trail) {
  const ApiClient& client = task.client;
  auto& [c, repo, review, images] = task.checked;
  std::string sha;
  if (c.diff) {
    RequestPath diff_path = diff_repo_path(repo, {"diffs", *c.diff});
    ORVEL_CO_ASSIGN_OR_RETURN(sha, co_await ready_diff_head(client, std::move(diff_path)));
  } else {
    sha = *c.commit;
  }
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> header,
                            co_await runtime_attribution_header(client, c.model, c.harness));
  if (!images.empty()) {
    ORVEL_CO_TRY(co_await upload_attachments(client, images, repo, trail.uploaded));
    std::vector<std::string> links;
    for (std::size_t i = 0; i < images.size(); ++i)
      links.push_back(attachment_markdown_link(images[i].name, trail.uploaded[i]));
    review.body_md = append_attachment_links(review.body_md, links);
    ORVEL_CO_TRY(check_review_comment(review));
  }
  RequestPath path = diff_repo_path(repo, {"commits", sha, "comments"});
  Json request = review_comment_body(review);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  Result<ApiResponse> response = Error("no request sent");
  trail.comment_sent = true;
  if (header) {
    response = co_await client.post_with_headers(std::move(path), std::move(request),
                                                 attribution_headers(std::move(*header)));
  } else {
    response = co_await client.post(std::move(path), std::move(request));
  }
  if (!response) co_return std::move(response).error();
  if (!is_success(response->status)) co_return comment_access_error(response->status, *response);
  co_return std::move(*response);
}

// The comment as created, one without its id showing "-" in its place; an
// empty reply holds no comment to show.
Status show_created_comment(Output& out, const ApiResponse& reply, bool json) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return render_comment_created(out, reply, json);
}

// Posts the comment, its images uploaded first; every failure after the first
// upload names the images that stay on the service.
awaitable<Status> post_comment(std::unique_ptr<CommentTask> task) {
  CommentTrail trail;
  Result<ApiResponse> created = co_await post_comment_steps(*task, trail);
  if (!created) co_return after_uploads_error(std::move(created).error(), trail);
  const bool json = task->json;
  // The comments of the diff or commit it was posted on show it.
  const auto& [c, repo, review, images] = task->checked;
  const std::string shown_by = "orvel tdrl diff comments " + shell_quote(repo.first + "/" + repo.second) + " " +
                               (c.diff ? shell_option("--diff", *c.diff) : shell_option("--commit", *c.commit));
  // The id names what the write created: a reply without it is no receipt.
  co_return show_receipt(task->out, *created,
                         receipt_of(tdrl_receipts::kDiffComment, "the comment was posted", shown_by), json,
                         [json](Output& out, const ApiResponse& reply) {
                           return show_created_comment(out, reply, json);
                         });
}

}  // namespace

awaitable<Status> run_tdrl_diff_comment(RunContext& run, cli::DiffCommand::Comment comment) {
  Result<CheckedComment> checked = check_comment(std::move(comment));
  if (!checked) return async::ready(Status(std::move(checked).error()));
  return post_comment(std::unique_ptr<CommentTask>(
      new CommentTask{*run.client, std::move(*checked), run.json, run.out}));
}

}  // namespace orvel
