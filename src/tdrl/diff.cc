/*
 * Runs the `tdrl diff` subcommands: each parsed verb becomes a request path under the repo, is
 * sent through the API client, and its reply goes to a renderer. run_diff picks the handler by
 * which alternative the command's variant holds. Comment, comment listing and grading use only the
 * client; the other verbs first resolve the base URL and go through diff_verb. Checks that need no
 * service run synchronously before any coroutine starts, and a refusal comes back wrapped with
 * async::ready. Posting a comment then resolves the anchor sha, fetches the attribution header,
 * uploads images and posts, in that order.
 */
#include "src/tdrl/diff.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/uuid.h"
#include "src/client/url.h"
#include "src/comment_input/attachments.h"
#include "src/comment_input/body.h"
#include "src/config/base_url.h"
#include "src/config/text_file.h"
#include "src/tdrl/attribution_header.h"
#include "src/tdrl/diff_action.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;
using boost::asio::awaitable;
using D = cli::DiffCommand;

// Prefixes internal/repos/<owner>/<name> to the given segments; repo {"acme","tools"} with
// {"diffs","7"} gives internal, repos, acme, tools, diffs, 7. The callers here check user-typed
// ids before passing them, with check_path_segment or parse_uuid.
RequestPath repo_path(const std::pair<std::string, std::string>& repo,
                      std::initializer_list<std::string> rest) {
  RequestPath path{"internal", "repos", repo.first, repo.second};
  path.insert(path.end(), rest);
  return path;
}

// What an image upload's refusal means for the comment being written.
Error upload_error(const ApiResponse& response, const CommentAttachment& image,
                   const std::pair<std::string, std::string>& repo) {
  const std::string path = display_path(image.path);
  const std::string repo_text = repo.first + "/" + repo.second;
  // Only 401, 403, 404 and 413 get their own wording; any other status falls back to the generic
  // status error, prefixed with the image's path.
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

// Uploads the images in order and returns their Markdown lines; the first
// refusal stops the rest, and what was uploaded stays on the server.
awaitable<Result<std::vector<std::string>>> upload_attachments(
    const ApiClient& client, const std::vector<CommentAttachment>& images,
    const std::pair<std::string, std::string>& repo) {
  std::vector<std::string> links;
  for (const CommentAttachment& image : images) {
    // Rebuilt on each pass because post takes the path by move.
    RequestPath path{"v1", "repos", repo.first, repo.second, "comment-images"};
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                              co_await client.post(std::move(path), attachment_upload_body(image)));
    // Both 200 and 201 count as a successful upload.
    if (response.status != 200 && response.status != 201)
      co_return upload_error(response, image, repo);
    // The reply must be an object with a non-empty string `url`; otherwise the error names this
    // image, and the images uploaded before it stay on the server.
    auto url = response.body.is_object() ? response.body.find("url") : response.body.end();
    if (url == response.body.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
      co_return upload_missing_url_error(display_path(image.path));
    // One link per image, in the same order as the images.
    links.push_back(attachment_markdown_link(image.name, url->get_ref<const std::string&>()));
  }
  co_return links;
}

// The head of a ready diff, which a comment given `--diff` is anchored to.
awaitable<Result<std::string>> ready_diff_head(const ApiClient& client, RequestPath path) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  const Json& diff = response.body;
  // A state that is absent, not a string, or anything but "ready" is refused, and the message
  // points the user at --commit.
  auto state = diff.is_object() ? diff.find("state") : diff.end();
  if (state == diff.end() || !state->is_string() || state->get_ref<const std::string&>() != "ready")
    co_return Error("--diff requires a ready diff; use --commit for a specific commit");
  auto head = diff.find("head_sha");
  if (head == diff.end() || !head->is_string() || head->get_ref<const std::string&>().empty())
    co_return Error("--diff requires a ready diff with a head sha");
  // The head sha becomes a segment of the commits path in post_comment, so it is checked like
  // typed input.
  ORVEL_CO_TRY(check_path_segment(head->get_ref<const std::string&>()));
  co_return head->get<std::string>();
}

/// A comment whose body, images and anchor passed every check.
struct CheckedComment {
  D::Comment command;
  std::pair<std::string, std::string> repo;
  NewReviewComment review;
  std::vector<CommentAttachment> images;
};

// Everything that needs no service, in order; nothing is sent before it ends.
Result<CheckedComment> check_comment(D::Comment c) {
  // Checks run in this order and the first failure is returned. For example, a bad repo together
  // with neither --commit nor --diff reports the repo error.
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
  // Exactly one anchor is required: neither and both are refused separately.
  if (!c.commit && !c.diff) return Error("provide either --commit or --diff");
  if (c.commit && c.diff) return Error("use either --commit or --diff, not both");
  // Whichever anchor was given must be a single path segment.
  ORVEL_TRY(check_path_segment(c.commit ? *c.commit : *c.diff));
  // `c` is moved into the result, and post_comment later reads commit, diff, model and harness
  // from `command`.
  return CheckedComment{std::move(c), std::move(repo), std::move(review), std::move(images)};
}

// What posting a checked comment owns.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct CommentTask {
  // The task holds its own copy of the client, while `out` is a reference, so the Output must
  // outlive the posting coroutine.
  ApiClient client;
  CheckedComment checked;
  bool json;
  Output& out;
};

// The task is owned by the coroutine's parameter, so the fields bound below stay valid across
// every suspension.
awaitable<Status> post_comment(std::unique_ptr<CommentTask> task) {
  const ApiClient& client = task->client;
  auto& [c, repo, review, images] = task->checked;
  const bool json = task->json;
  Output& out = task->out;
  std::string sha;
  // With --diff, the sha comes from the diff's current head, and the diff must be ready. With
  // --commit, it is the typed value.
  if (c.diff) {
    RequestPath diff_path = repo_path(repo, {"diffs", *c.diff});
    ORVEL_CO_ASSIGN_OR_RETURN(sha, co_await ready_diff_head(client, std::move(diff_path)));
  } else {
    sha = *c.commit;
  }
  // Fetched before any upload, so a persona credential missing --model or --harness fails before
  // images reach the server.
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> header,
                            co_await runtime_attribution_header(client, c.model, c.harness));
  if (!images.empty()) {
    ORVEL_CO_ASSIGN_OR_RETURN(std::vector<std::string> links,
                              co_await upload_attachments(client, images, repo));
    // The real links can differ from the predicted ones checked in check_comment, so the full body
    // is checked again. A refusal here happens after the images were already uploaded.
    review.body_md = append_attachment_links(review.body_md, links);
    ORVEL_CO_TRY(check_review_comment(review));
  }
  RequestPath path = repo_path(repo, {"commits", sha, "comments"});
  Json request = review_comment_body(review);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  Result<ApiResponse> response = Error("no request sent");
  if (header) {
    response = co_await client.post_with_headers(std::move(path), std::move(request),
                                                 attribution_headers(std::move(*header)));
  } else {
    response = co_await client.post(std::move(path), std::move(request));
  }
  if (!response) co_return std::move(response).error();
  // Only 201 counts as created; any other status, including 200, goes to comment_access_error.
  if (response->status != 201) co_return comment_access_error(response->status, *response);
  co_return render_comment_created(out, response->body, json);
}

// Validation runs before a coroutine is made, so a refused comment returns a finished Status and
// sends nothing.
awaitable<Status> comment(ApiClient client, D::Comment c, bool json, Output& out) {
  Result<CheckedComment> checked = check_comment(std::move(c));
  if (!checked) return async::ready(Status(std::move(checked).error()));
  return post_comment(std::unique_ptr<CommentTask>(
      new CommentTask{std::move(client), std::move(*checked), json, out}));
}

// A GET whose reply is a comment listing.
awaitable<Status> list_comments(ApiClient client, RequestPath path, bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // Any status other than 200 is mapped by comment_access_error, as comment posting does.
  if (response.status != 200) co_return comment_access_error(response.status, response);
  co_return render_comment_list(out, response.body, json);
}

// Picks one listing scope: a diff's comments, a commit's comments, or the whole repo's when
// neither is given. For example, --commit abc gives .../commits/abc/comments.
Result<RequestPath> comments_path(const D::Comments& c) {
  ORVEL_ASSIGN_OR_RETURN(auto repo, parse_owner_name(c.repo));
  if (c.diff && c.commit) return Error("use either --diff or --commit, not both");
  if (c.diff) {
    ORVEL_TRY(check_path_segment(*c.diff));
    return repo_path(repo, {"diffs", *c.diff, "comments"});
  }
  if (c.commit) {
    ORVEL_TRY(check_path_segment(*c.commit));
    return repo_path(repo, {"commits", *c.commit, "comments"});
  }
  return repo_path(repo, {"comments"});
}

awaitable<Status> send_grade(ApiClient client, RequestPath path, Json body, std::string comment_id,
                             bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await client.post(std::move(path), std::move(body)));
  // Status handling lives in grade_error_message; it yields either the accepted JSON or an error
  // that ends the command.
  ORVEL_CO_ASSIGN_OR_RETURN(Json accepted, grade_error_message(response));
  co_return render_grade_result(out, accepted, comment_id, json);
}

Result<RequestPath> grade_path(const D::Grade& g) {
  ORVEL_ASSIGN_OR_RETURN(auto repo, parse_owner_name(g.repo));
  // Checked here, not by the parser, so that a bad id is a plain refusal
  // (exit 1) and the id goes out exactly as typed.
  if (!parse_uuid(g.comment_id))
    return Error("comment id must be a UUID \u2014 copy it from `orvel tdrl diff comments --json`");
  // The id goes into the path as typed, after passing parse_uuid.
  return repo_path(repo, {"comments", g.comment_id, "grades"});
}

// Eight scores under fixed keys. Because ordered_json keeps insertion order, the request lists
// them in this order.
Json grade_body(const D::Grade& g) {
  Json body = Json::object();
  body["security"] = g.security;
  body["dry"] = g.dry;
  body["resilience"] = g.resilience;
  body["maintainability"] = g.maintainability;
  body["correctness"] = g.correctness;
  body["relevance"] = g.relevance;
  body["actionability"] = g.actionability;
  body["clarity"] = g.clarity;
  return body;
}

awaitable<Status> list_diffs(ApiClient client, std::pair<std::string, std::string> repo,
                             DiffOutput output) {
  RequestPath path = repo_path(repo, {"diffs"});
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // Non-200 replies become the generic status error built from the reply body.
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  co_return render_diff(output, response.body, repo.first, repo.second);
}

// One diff read or changed in place, printed like an action's result.
awaitable<Status> send_one(ApiClient client, std::string method, RequestPath path, Json body,
                           std::string action, std::pair<std::string, std::string> repo,
                           DiffOutput output) {
  // Not a conditional expression, for the reason given in `post_comment`.
  Result<ApiResponse> response = Error("no request sent");
  // Any method other than "PATCH" is sent as a GET; this file only passes "GET" and "PATCH".
  if (method == "PATCH") {
    response = co_await client.patch(std::move(path), std::move(body));
  } else {
    response = co_await client.get(std::move(path));
  }
  if (!response) co_return std::move(response).error();
  // map_diff_error turns the reply into the diff object or an error worded for `action`.
  ORVEL_CO_ASSIGN_OR_RETURN(Json diff, map_diff_error(std::move(*response), action));
  // The single diff is wrapped in a one-element array so that render_diff prints it the same way
  // it prints a listing.
  co_return render_diff(output, Json::array({std::move(diff)}), repo.first, repo.second);
}

// One pointer, for the reason given at `CommentTask`.
struct ReadyTask {
  ApiClient client;
  D::Ready command;
  Json body;
  DiffOutput output;
};

// Fetches the attribution header first, then posts the "mark-ready" action with that header, if
// any. Unlike the other actions, Ready's request may carry attribution.
awaitable<Status> mark_ready(std::unique_ptr<ReadyTask> task) {
  // These bindings refer into the heap task owned by this coroutine, so moving from them below is
  // valid.
  auto& [client, c, body, output] = *task;
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> header,
                            co_await runtime_attribution_header(client, c.model, c.harness));
  co_return co_await post_diff_action(std::move(client), c.repo, std::move(c.name), "mark-ready",
                                      std::move(body), std::move(header), output);
}

// The seven verbs about diffs themselves, after the base URL is known.
awaitable<Status> diff_verb(ApiClient client, D::Verb verb, DiffOutput output) {
  // Wraps a synchronous refusal as an already finished Status.
  auto failed = [](Error e) { return async::ready(Status(std::move(e))); };
  if (auto* c = std::get_if<D::List>(&verb)) {
    auto repo = parse_owner_name(c->repo);
    if (!repo) return failed(std::move(repo).error());
    return list_diffs(std::move(client), std::move(*repo), output);
  }
  if (auto* c = std::get_if<D::Show>(&verb)) {
    auto repo = parse_owner_name(c->repo);
    if (!repo) return failed(std::move(repo).error());
    if (Status ok = check_path_segment(c->name); !ok) return failed(std::move(ok).error());
    RequestPath path = repo_path(*repo, {"diffs", c->name});
    return send_one(std::move(client), "GET", std::move(path), nullptr, "show", std::move(*repo),
                    output);
  }
  if (auto* c = std::get_if<D::Update>(&verb)) {
    // Update needs at least one field. Ready, below, uses diff_update_body directly and so accepts
    // an empty body.
    auto body = require_update_fields(c->target, c->description, c->description_file);
    if (!body) return failed(std::move(body).error());
    auto repo = parse_owner_name(c->repo);
    if (!repo) return failed(std::move(repo).error());
    if (Status ok = check_path_segment(c->name); !ok) return failed(std::move(ok).error());
    RequestPath path = repo_path(*repo, {"diffs", c->name});
    return send_one(std::move(client), "PATCH", std::move(path), std::move(*body), "update",
                    std::move(*repo), output);
  }
  if (auto* c = std::get_if<D::Ready>(&verb)) {
    auto body = diff_update_body(c->target, c->description, c->description_file);
    if (!body) return failed(std::move(body).error());
    if (Status ok = check_path_segment(c->name); !ok) return failed(std::move(ok).error());
    return mark_ready(std::unique_ptr<ReadyTask>(
        new ReadyTask{std::move(client), std::move(*c), std::move(*body), output}));
  }
  // Unready, close and merge carry no attribution.
  std::string repo, name, action;
  // Unready and close send an empty object; only merge fills it in.
  Json body = Json::object();
  if (auto* c = std::get_if<D::Unready>(&verb)) {
    repo = c->repo, name = c->name, action = "unready";
  } else if (auto* c = std::get_if<D::Close>(&verb)) {
    repo = c->repo, name = c->name, action = "close";
  } else {
    // The remaining alternative must be Merge here; std::get throws bad_variant_access otherwise.
    const auto& m = std::get<D::Merge>(verb);
    // rebase_if_needed only changes the action name sent; the guards body is the same either way.
    repo = m.repo, name = m.name, action = m.rebase_if_needed ? "rebase-merge" : "merge";
    body = merge_guards_body(m.expected_head, m.expected_target_head, m.land_head);
  }
  // The shared tail checks the name once for all three actions.
  if (Status ok = check_path_segment(name); !ok) return failed(std::move(ok).error());
  return post_diff_action(std::move(client), repo, std::move(name), std::move(action),
                          std::move(body), std::nullopt, output);
}

}  // namespace

// --description and --description-file are mutually exclusive, and each field is set only when
// given. For example, only --target main gives {"target_ref":"main"}, and no options give {}.
Result<Json> diff_update_body(const std::optional<std::string>& target,
                              const std::optional<std::string>& description,
                              const std::optional<std::filesystem::path>& description_file) {
  if (description && description_file)
    return Error("use either --description or --description-file, not both");
  Json body = Json::object();
  if (target) body["target_ref"] = *target;
  if (description) {
    body["description"] = *description;
  } else if (description_file) {
    // An unreadable description file ends the command with read_text_file's error.
    ORVEL_ASSIGN_OR_RETURN(std::string text, read_text_file(*description_file));
    body["description"] = std::move(text);
  }
  return body;
}

Result<Json> require_update_fields(const std::optional<std::string>& target,
                                   const std::optional<std::string>& description,
                                   const std::optional<std::filesystem::path>& description_file) {
  ORVEL_ASSIGN_OR_RETURN(Json body, diff_update_body(target, description, description_file));
  // Only a wholly empty object is refused. An explicit empty --description still counts as a
  // field, because the body then has a "description" key.
  if (body.empty()) return Error("provide --target and/or --description to update the diff");
  return body;
}

awaitable<Status> run_diff(RunContext& run, cli::DiffCommand command) {
  // The verbs' coroutines each own a copy of the client.
  ApiClient client = *run.client;
  const bool json = run.json;
  Output& out = run.out;
  D::Verb& verb = command.verb;
  // Comment, comments and grade are answered without resolving the base URL.
  if (auto* c = std::get_if<D::Comment>(&verb)) return comment(std::move(client), std::move(*c), json, out);
  if (auto* c = std::get_if<D::Comments>(&verb)) {
    Result<RequestPath> path = comments_path(*c);
    if (!path) return async::ready(Status(std::move(path).error()));
    return list_comments(std::move(client), std::move(*path), json, out);
  }
  if (auto* g = std::get_if<D::Grade>(&verb)) {
    Result<RequestPath> path = grade_path(*g);
    if (!path) return async::ready(Status(std::move(path).error()));
    return send_grade(std::move(client), std::move(*path), grade_body(*g), g->comment_id, json,
                      out);
  }
  // The base URL is resolved only for the diff verbs, where DiffOutput carries it to the
  // renderers.
  Result<std::string> base_url = resolve_base_url();
  if (!base_url) return async::ready(Status(std::move(base_url).error()));
  return diff_verb(std::move(client), std::move(verb), DiffOutput{out, std::move(*base_url), json});
}

}  // namespace orvel
