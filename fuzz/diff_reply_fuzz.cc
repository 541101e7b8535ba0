// Replies about diffs, as the service might send them, through the code that
// reads them: the refusal sentences, the web addresses and both printed
// forms. None may crash, a 200 must hand its body back unchanged, and a
// change accepted with any success status shows its reply as the diff
// display shows it where it holds what the receipt states. The same bytes also go through
// the UUID-form parse of comment ids.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/uuid.h"
#include "src/tdrl/diff/diff_display.h"

namespace {

constexpr std::uint16_t kStatuses[] = {200, 201, 202, 401, 403, 404, 409, 500};
constexpr const char* kActions[] = {"show",    "update",       "mark-ready", "unready",
                                    "merge",   "rebase-merge", "close"};
constexpr const char* kBaseUrls[] = {"http://127.0.0.1:8080", "https://h.example/api",
                                     "https://h.example/", "mailto:x", "not a url"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)orvel::parse_uuid(bytes);
  if (bytes.size() < 3) return 0;
  const std::uint16_t status = kStatuses[static_cast<unsigned char>(bytes[0]) % std::size(kStatuses)];
  const char* action = kActions[static_cast<unsigned char>(bytes[1]) % std::size(kActions)];
  const char* base = kBaseUrls[static_cast<unsigned char>(bytes[2]) % std::size(kBaseUrls)];
  const std::string_view text = bytes.substr(3);
  auto body = orvel::json::parse_value(text);
  if (!body) return 0;

  auto mapped = orvel::map_diff_error(orvel::ApiResponse{status, *body}, action);
  if (status == 200 && (!mapped || *mapped != *body)) __builtin_trap();

  for (bool json : {false, true}) {
    orvel::StringOutput out;
    (void)orvel::render_diff(orvel::DiffOutput{out, base, json}, *body, text, "o", "r");
    if (!orvel::is_success(status)) continue;
    orvel::StringOutput shown, changed;
    if (!orvel::render_one_diff(orvel::DiffOutput{shown, base, json}, *body, text, "o", "r")) continue;
    const orvel::ApiResponse reply{status, *body, std::string(text)};
    // A change shows the diff whatever success status brought it: under
    // `--json` as it came, in text only from an object that holds the
    // diff's name and state; otherwise a warning stands in its place.
    auto stated = [&body](const char* key) {
      const auto* value = orvel::json::string_member(*body, key);
      return value != nullptr && !value->empty();
    };
    const bool receipt = json || (body->is_object() && stated("name") && stated("state"));
    if (!orvel::show_changed_diff(orvel::DiffOutput{changed, base, json}, reply, action, "o", "r", "d") ||
        changed.text() != (receipt ? shown.text() : ""))
      __builtin_trap();
  }
  return 0;
}
