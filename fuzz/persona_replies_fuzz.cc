// Replies the persona verbs read, as a service might send them: a
// repository's persona merge grants, a created persona and a persona's
// token list. None may crash, what a revoke leaves of a grant is
// always part of it, in its order, and a token chosen for an approval always
// carries a label that can be a run id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/json/json.h"
#include "src/persona/persona_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvel::cli::MergeCapability;
  auto value = orvel::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const nlohmann::ordered_json& reply = *value;

  (void)orvel::created_persona_id(reply);

  for (const std::optional<std::string>& token_id : {std::optional<std::string>(), std::optional<std::string>("t1")}) {
    orvel::Result<orvel::ApprovalToken> token = orvel::approval_token(reply, token_id);
    if (token && !orvel::is_authorization_run_id(token->label)) std::abort();
    if (token && token_id && token->id != *token_id) std::abort();
  }

  for (const char* persona : {"p1", ""}) {
    std::optional<std::vector<std::string>> grant = orvel::parse_merge_grant(reply, persona);
    if (!grant) continue;
    const std::vector<std::string> left =
        orvel::remaining_capabilities(*grant, {MergeCapability::kMerge, MergeCapability::kMainFf});
    std::size_t at = 0;
    for (const std::string& name : left) {
      while (at < grant->size() && (*grant)[at] != name) ++at;
      if (at == grant->size() || name == "merge" || name == "main_ff") std::abort();
      ++at;
    }
  }
  return 0;
}
