// Arbitrary bytes as a Tamsy reply read as a page of a verdict's comments.
// No input may crash the reader or the thread renderer, however deep the
// replies nest, and whatever is read must survive writing and reading back
// unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "src/program/output.h"
#include "src/tamsy/cards/comment_records.h"
#include "src/tamsy/cards/comment_render.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  if (auto thread = json::decode_value<CommentThreadDto>(*value)) {
    auto again = json::decode_text<CommentThreadDto>(json::encode_compact(*thread));
    check(again.ok() && *again == *thread);
    std::optional<std::string> resume;
    if (thread->next_cursor) resume = comment_list_next_command("v-1", "top", 5, *thread->next_cursor);
    StringOutput out;
    check(render_comment_page(out, *thread, resume).ok());
  }
  if (value->is_object() && value->contains("replies")) {
    auto comments = deserialize_comments(nlohmann::ordered_json::array({*value}));
    if (comments) check(json::decode_text<std::vector<CommentDto>>(json::encode_compact(*comments)).ok());
  }
  return 0;
}
