/*
 * Builds the runtime attribution header that accompanies writes made with a persona credential.
 * runtime_attribution_header asks the service's whoami endpoint who the credential is, turns 401
 * and other non-200 replies into errors, and passes the reply and the current time to
 * attribution_header_for. That function returns no header for any caller whose actor_kind is not
 * "persona". For a persona, it requires a non-blank persona_slug and a model and harness taken
 * from options or the environment. It writes them, with an RFC 3339 UTC timestamp, as one compact
 * JSON line.
 */
#include "src/tdrl/diff/attribution_header.h"

#include <cstdio>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/utf8.h"
#include "src/sys/env.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// Shared by both harness refusals, so a missing slash and an empty or extra part give the same
// message.
constexpr std::string_view kHarnessForm =
    "--harness must use <name>/<version>, for example claude-code/2.1.220";

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> runtime_attribution_header(
    const ApiClient& client, const std::optional<std::string>& model,
    const std::optional<std::string>& harness) {
  RequestPath path{"internal", "whoami"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse whoami, co_await client.get(std::move(path)));
  // A 401 gets its own credential message; every other non-200 status uses the generic status
  // error.
  if (whoami.status == 401) {
    co_return Error(
        "Your Orvel credential is missing or expired; run `orvel auth login` or set ORVEL_TOKEN "
        "to a persona or API token.");
  }
  if (whoami.status != 200) co_return api_status_error(whoami.status, whoami.body);
  co_return attribution_header_for(whoami.body, model, harness, std::chrono::system_clock::now());
}

Result<std::optional<std::string>> attribution_header_for(
    const Json& whoami, const std::optional<std::string>& model,
    const std::optional<std::string>& harness, std::chrono::system_clock::time_point now) {
  const std::string* kind = json::string_member(whoami, "actor_kind");
  // A missing actor_kind, or any value other than "persona", means no header rather than an error.
  if (kind == nullptr || *kind != "persona") return std::optional<std::string>();

  ORVEL_ASSIGN_OR_RETURN(std::string slug, whoami_required_string(whoami, "persona_slug"));
  // Model and harness are resolved independently, but a persona needs both; one alone is refused.
  std::optional<std::string> model_name = env_setting(model, "ORVEL_MODEL");
  std::optional<std::string> harness_text = env_setting(harness, "ORVEL_HARNESS");
  if (!model_name || !harness_text) {
    return Error(
        "persona-authored Tindrel writes require both --model <name> (for example "
        "claude-opus-5) and --harness <name>/<version> (for example claude-code/2.1.220), or "
        "ORVEL_MODEL and ORVEL_HARNESS");
  }
  ORVEL_ASSIGN_OR_RETURN(auto harness_parts, parse_harness(*harness_text));
  // The timestamp is formatted only after the identity and options pass, from the `now` supplied
  // by the caller.
  Result<std::string> created_at = format_attribution_time(now);
  if (!created_at)
    return std::move(created_at).error().context("format runtime attribution timestamp");

  Json header = Json::object();
  // ordered_json keeps insertion order, so the header's keys appear as written here.
  header["spec"] = "orvel-agents/1";
  header["agent"] = std::move(slug);
  header["created_at"] = std::move(*created_at);
  header["model"] = std::move(*model_name);
  header["harness"] = Json::object();
  header["harness"]["name"] = std::move(harness_parts.first);
  header["harness"]["version"] = std::move(harness_parts.second);
  // The nickname is added only when display_name is a string that is not blank after trimming.
  if (const std::string* display = json::string_member(whoami, "display_name")) {
    std::string nickname = trimmed(*display);
    if (!nickname.empty()) header["nickname"] = std::move(nickname);
  }
  // The writer cannot fail on a value it built itself; strings that are not
  // UTF-8 come out with U+FFFD, so the header is always one valid line.
  return std::optional<std::string>(json::to_compact(header));
}

Result<std::string> whoami_required_string(const Json& whoami, std::string_view key) {
  if (const std::string* member = json::string_member(whoami, key)) {
    std::string value = trimmed(*member);
    if (!value.empty()) return value;
  }
  return Error("persona whoami response missing " + std::string(key));
}

// For example, --model "  " trims to empty and gives no value without consulting the environment.
// A variable that is not valid UTF-8 counts as unset.
std::optional<std::string> env_setting(const std::optional<std::string>& option,
                                       std::string_view env_name) {
  std::string value;
  if (option) {
    value = trimmed(*option);
  } else {
    std::optional<std::string> env = os_env().var_os(env_name);
    if (!env || !is_valid_utf8(*env)) return std::nullopt;
    value = trimmed(*env);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

// For example, " tool / 1.2 " gives {"tool","1.2"}. Both "a/b/c" (a slash in the version) and
// "/1.0" (an empty name) are refused.
Result<std::pair<std::string, std::string>> parse_harness(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Error(std::string(kHarnessForm));
  std::string name = trimmed(text.substr(0, slash));
  std::string version = trimmed(text.substr(slash + 1));
  if (name.empty() || version.empty() || version.find('/') != std::string::npos)
    return Error(std::string(kHarnessForm));
  return std::pair{std::move(name), std::move(version)};
}

Result<std::string> format_attribution_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Flooring to whole days keeps t - day within one day and non-negative, even for times before
  // the epoch.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // RFC 3339 needs exactly four year digits. Bounding the year also keeps the formatted text at 19
  // characters, well inside the buffer.
  if (year < 0 || year > 9999) return Error("year " + std::to_string(year) + " has no RFC 3339 form");
  const hh_mm_ss<nanoseconds> time{duration_cast<nanoseconds>(t - day)};
  char text[40];
  int len = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", year,
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(time.hours().count()),
                          static_cast<int>(time.minutes().count()),
                          static_cast<long long>(time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(len));
  // For example, 120000000 ns prints ".120000000" and is trimmed to ".12". Because the value is
  // non-zero, the trimming stops before the dot.
  if (long long nanos = time.subseconds().count(); nanos != 0) {
    std::snprintf(text, sizeof text, ".%09lld", nanos);
    std::string fraction(text);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

}  // namespace orvel
