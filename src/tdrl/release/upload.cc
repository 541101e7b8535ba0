// `tdrl release upload`.

#include <unistd.h>

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

// A 201 means the service holds the artifact. A reply body this build cannot
// read leaves its record unknown, not the upload undone: the command says
// which of the two it can confirm and succeeds.
Status report_artifact_upload(Output& out, Result<ApiResponse> reply) {
  if (!reply) return std::move(reply).error();
  if (reply->status != 201) {
    Result<ApiResponse> read = read_kept_text(*reply);
    return api_status_error(reply->status, read ? read->body : nlohmann::ordered_json());
  }
  Result<ApiResponse> read = read_kept_text(std::move(*reply));
  if (read) return print_reply(out, *read);
  std::string why;
  for (const std::string& message : read.error().chain()) why += (why.empty() ? "" : ": ") + message;
  FdOutput err(STDERR_FILENO);
  (void)err.write_line("warning: the artifact was uploaded (the service answered 201), but its reply could not "
                        "be read, so the record it describes is not shown: " + why);
  return {};
}

boost::asio::awaitable<Status> upload_release_artifact(RunContext& run, RequestPath path,
                                                       std::string platform, std::string file) {
  Result<ApiResponse> reply =
      co_await run.client->upload_artifact(std::move(path), std::move(platform), std::move(file));
  co_return report_artifact_upload(run.out, std::move(reply));
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_release_upload(RunContext& run,
                                                       cli::ReleaseCommand::Upload upload) {
  Result<RequestPath> path = release_path(upload.repo, upload.version);
  if (!path) return async::ready<Status>(std::move(path).error());
  path->push_back("artifacts");
  return upload_release_artifact(run, std::move(*path), std::move(upload.platform),
                                 upload.file.string());
}

}  // namespace orvel
