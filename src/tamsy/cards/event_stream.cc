#include "src/tamsy/cards/event_stream.h"

#include <algorithm>
#include <charconv>

#include "lib/base/utf8.h"

namespace orvel {

namespace {

// A separator is at most four bytes long: a search that found none may have
// stopped inside one, so the next search starts this far before the end.
constexpr std::size_t kLongestSeparator = 4;

// The length of the blank line starting at `p`, or 0. The forms are tried
// longest first, and only when enough bytes remain for them.
std::size_t separator_at(std::string_view bytes, std::size_t p) {
  const std::string_view rest = bytes.substr(p);
  for (std::string_view form : {"\r\n\r\n", "\r\n\n", "\n\r\n", "\n\n", "\r\r"})
    if (rest.starts_with(form)) return form.size();
  return 0;
}

std::optional<std::int64_t> read_id(std::string_view value) {
  if (value.starts_with('+')) {
    value.remove_prefix(1);
    if (value.empty() || value.front() == '-') return std::nullopt;
  }
  std::int64_t id = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, id);
  if (ec != std::errc() || ptr != end || value.empty()) return std::nullopt;
  return id;
}

// The event a block of field lines makes, or nothing when it has neither
// data nor a name.
std::optional<WatchEvent> parse_block(std::string_view block) {
  std::string text = utf8_lossy(block);
  std::replace(text.begin(), text.end(), '\r', '\n');
  WatchEvent event;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.empty() || line.front() == ':') continue;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "data") {
      if (!event.data.empty()) event.data += '\n';
      event.data += value;
    } else if (name == "event") {
      event.event = value;
    } else if (name == "id") {
      event.id = read_id(value);
    }
  }
  if (event.data.empty() && event.event.empty()) return std::nullopt;
  return event;
}

}  // namespace

void EventBuffer::append(std::string_view bytes) {
  if (start_ > 0) {
    bytes_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  bytes_.append(bytes);
}

std::optional<WatchEvent> find_event_boundary(EventBuffer& buffer) {
  const std::string_view bytes = buffer.bytes_;
  for (;;) {
    std::size_t p = std::max(buffer.start_, buffer.scan_);
    std::size_t length = 0;
    while ((p = bytes.find_first_of("\r\n", p)) != std::string_view::npos) {
      if ((length = separator_at(bytes, p)) != 0) break;
      ++p;
    }
    if (length == 0) {
      buffer.scan_ = std::max(buffer.start_, bytes.size() - std::min(bytes.size(), kLongestSeparator - 1));
      return std::nullopt;
    }
    const std::string_view block = bytes.substr(buffer.start_, p - buffer.start_);
    buffer.start_ = buffer.scan_ = p + length;
    if (std::optional<WatchEvent> event = parse_block(block)) return event;
  }
}

}  // namespace orvel
