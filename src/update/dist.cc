#include "src/update/dist.h"

#include <optional>
#include <utility>

#include "lib/base/async/runtime.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"
#include "src/client/url.h"
#include "src/program/deployment.h"
#include "src/sys/env.h"

namespace orvel {

namespace {

constexpr std::string_view kManifestPath = "/cli/latest/version.json";
// The release may be large and the line slow, so the download has no limit
// as a whole; one slower than a byte a second for this long is dead (or a
// trickle that would never end), and the directory lock it holds keeps
// every other update waiting.
constexpr std::chrono::seconds kDownloadStallLimit{30};

// The authority as written: what follows "://" up to the path, query or
// fragment. libcurl does not end it at a backslash, as browsers do.
std::string_view written_authority(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = url.substr(start + 3);
  return authority.substr(0, authority.find_first_of("/?#"));
}

}  // namespace

std::string install_base_url() {
  std::optional<std::string> value = os_env().var_os("ORVEL_INSTALL_BASE_URL");
  if (value && is_valid_utf8(*value)) {
    std::string_view trimmed = trim_white_space(*value);
    if (!trimmed.empty()) {
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
      return std::string(trimmed);
    }
  }
  return std::string(kProductSiteUrl);
}

Status check_install_base(std::string_view base_url) {
  // Judged as the transfer reads the address, so that what is checked is
  // where the code comes from. User information, or a backslash that
  // parsers read in different ways, has no place in the site's address and
  // only serves to make it read as another host.
  ORVEL_ASSIGN_OR_RETURN(std::optional<http::UrlAsSent> sent, http::url_as_sent(std::string(base_url)));
  const std::string shown = http::shown_address(base_url);
  if ((sent && sent->user_info) || written_authority(base_url).find('\\') != std::string_view::npos)
    return Error("refusing to update from " + shown +
                 ": the install site's address must not hold user information or a backslash");
  if (sent && (sent->scheme == "https" || (sent->scheme == "http" && is_loopback_host(sent->host)))) return {};
  return Error("refusing to update from " + shown +
               ": the install site must be an https address (plain http is accepted only on a loopback "
               "address)");
}

boost::asio::awaitable<Result<VersionManifest>> fetch_version_manifest(std::string base_url,
                                                                       std::chrono::milliseconds limit) {
  ORVEL_CO_ASSIGN_OR_RETURN(http::HttpClient client, http::HttpClient::create());
  http::Request request;
  request.url = base_url + std::string(kManifestPath);
  request.timeout = limit;
  // Borrowed from this frame.
  // g++ 12: see lib/base/async/COROUTINES.md, rule 5.
  Result<http::Reply> reply = co_await async::spawn_blocking(
      [&client, &request] { return client.send(request, {.send = "fetch version manifest",
                                                .read = "parse version manifest",
                                                .service = "the install site"});
      });
  if (!reply) co_return std::move(reply).error();
  if (reply->status < 200 || reply->status > 299)
    co_return Error("version manifest HTTP " + std::to_string(reply->status));
  auto manifest = json::decode_text<VersionManifest>(reply->body);
  if (!manifest) co_return std::move(manifest).error().context("parse version manifest");
  co_return std::move(*manifest);
}

boost::asio::awaitable<Result<std::uint64_t>> download_binary(std::string base_url, std::string platform,
                                                              std::function<Status(std::string_view)> on_piece) {
  ORVEL_CO_ASSIGN_OR_RETURN(http::HttpClient client, http::HttpClient::create());
  http::Request request;
  request.url = base_url + "/cli/latest/" + platform + "/orvel";
  request.stall_limit = kDownloadStallLimit;
  std::uint64_t size = 0;
  const std::function<Status(std::string_view)> counted = [&size, &on_piece](std::string_view piece) {
    size += piece.size();
    return on_piece(piece);
  };
  const std::string stalled = "the download from " + http::shown_address(base_url) +
                              " was slower than one byte a second for " +
                              std::to_string(kDownloadStallLimit.count()) +
                              " s. The update was aborted and your installed orvel is unchanged.";
  const http::FailureWords words{
      .send = "download orvel", .read = "read orvel bytes", .stalled = stalled, .service = "the install site"};
  Result<http::ReplyHead> head = co_await async::spawn_blocking(
      [&client, &request, &words, &counted] { return client.send_to(request, words, counted); });
  if (!head) co_return std::move(head).error();
  if (head->status < 200 || head->status > 299) co_return Error("download HTTP " + std::to_string(head->status));
  if (size == 0) co_return Error("downloaded orvel binary is empty");
  co_return size;
}

}  // namespace orvel
