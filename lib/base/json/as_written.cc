#include "lib/base/json/as_written.h"

#include <string>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/repeated_keys.h"
#include "lib/base/json/text_decoder.h"

namespace orvel::json {

Result<std::string> compact_as_written(std::string_view text) {
  TextDecoder decoder(text);
  RepeatedKeyFinder finder(decoder);
  DecodeStatus read = decoder.read_events(finder);
  if (read) read = decoder.end();
  if (finder.first_repeat()) return Error(finder.first_repeat()->text());
  if (!read) return Error(read.error().text());
  std::string compact;
  compact.reserve(text.size());
  append_compact_json_text(compact, text);
  return compact;
}

}  // namespace orvel::json
