#include "lib/plexa-source-client/admission/refusal.h"

#include <utility>

#include "lib/base/utf8.h"

namespace orvel::source_client {

ToolRefusal make_refusal(plexa::source::SourceErrorCodeV1 code, std::string_view message,
                         std::optional<std::string> source_id, std::optional<std::string> logical_path,
                         std::optional<RefusalCategory> category) {
  ToolRefusal r;
  r.error.code = code;
  r.error.message = std::string(utf8_cut(message, kMaxRefusalMessageBytes));
  r.error.source_id = std::move(source_id);
  r.error.logical_path = std::move(logical_path);
  r.category = category;
  return r;
}

}  // namespace orvel::source_client
