#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/text_decoder.h"

/// The one-key object that carries a choice between alternatives with
/// content on the source session: the channel of a frame, the kind of a
/// frame, tool arguments, tool outcomes and payloads.
namespace orvel::plexa::source {

/// Reads `{"<name>":<content>}`. The first key alone picks the alternative
/// among `names` (no other alternative is tried), `read_content` reads its
/// value with the decoder placed there, and the object must close right
/// after it: a second key is refused. A bare string, even one of `names`, is
/// refused, since every alternative here carries content.
json::DecodeStatus read_tagged(json::TextDecoder& in, std::span<const std::string_view> names,
                               const std::function<json::DecodeStatus(std::size_t)>& read_content);

/// Opens `{"<name>":`; the caller writes the content, then `end_object()`.
inline void begin_tagged(json::JsonWriter& out, std::string_view name) {
  out.begin_object();
  out.key(name);
}

}  // namespace orvel::plexa::source
