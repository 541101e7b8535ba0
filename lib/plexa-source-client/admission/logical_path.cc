#include "lib/plexa-source-client/admission/logical_path.h"

#include <vector>

#include "lib/base/utf8.h"

namespace orvel::source_client {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string_view logical_path_message(LogicalPathError error) {
  switch (error) {
    case LogicalPathError::Empty: return "logical path is empty";
    case LogicalPathError::TooLong: return "logical path exceeds the protocol bound";
    case LogicalPathError::Absolute: return "logical path must be relative to the source root";
    case LogicalPathError::DotComponent: return "logical path must not contain '.' or '..' components";
    case LogicalPathError::NotSlashSeparated: return "logical path must be slash-separated";
    case LogicalPathError::ControlCharacter: return "logical path must not contain control characters";
  }
  return "";
}

Expected<std::string, LogicalPathError> parse_logical_path(std::string_view text) {
  if (text.size() > kMaxLogicalPathBytes) return LogicalPathError::TooLong;
  // A backslash or a drive letter would name another file on a system that
  // reads them as separators or roots.
  if (text.find('\\') != std::string_view::npos) return LogicalPathError::NotSlashSeparated;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return LogicalPathError::NotSlashSeparated;
  if (text.starts_with('/')) return LogicalPathError::Absolute;
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control(next_char(text, pos))) return LogicalPathError::ControlCharacter;
  }
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return LogicalPathError::DotComponent;
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  if (out.empty()) return LogicalPathError::Empty;
  return out;
}

Expected<std::string, ToolRefusal> parse_requested_path(std::string_view source_id, std::string_view text) {
  Expected<std::string, LogicalPathError> parsed = parse_logical_path(text);
  if (parsed) return std::move(parsed).value();
  return make_refusal(plexa::source::SourceErrorCodeV1::source_tool_denied, logical_path_message(parsed.error()),
                      std::string(source_id), std::nullopt, RefusalCategory::MalformedCall);
}

std::filesystem::path join_logical_path(const std::filesystem::path& root, std::string_view logical_path) {
  std::filesystem::path out = root;
  std::size_t start = 0;
  while (start <= logical_path.size()) {
    std::size_t end = logical_path.find('/', start);
    if (end == std::string_view::npos) end = logical_path.size();
    const std::string_view part = logical_path.substr(start, end - start);
    start = end + 1;
    if (!part.empty()) out /= part;
  }
  return out;
}

std::optional<std::string> logical_path_extension(std::string_view logical_path) {
  while (logical_path.ends_with('/')) logical_path.remove_suffix(1);
  const std::size_t slash = logical_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? logical_path : logical_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

}  // namespace orvel::source_client
