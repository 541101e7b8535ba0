/*
 * Classifies file bytes as text, binary or invalid UTF-8, indexes where lines start, cuts text
 * without splitting a character, and detects private key material from the extension together with
 * the content. read_whole_text chains these steps: a bounded read, the key check, the size check,
 * hashing of the raw bytes, and then decoding. Each failure becomes a source_tool_denied refusal
 * that names the requested path.
 */
#include "lib/plexa-source-client/tools/content.h"

#include <algorithm>
#include <limits>

#include "lib/base/sha256.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/logical_path.h"

namespace orvel::source_client {

std::string content_hash(std::string_view bytes) { return sha256_prefixed(bytes); }

std::uint32_t TextFile::line_of(std::uint64_t offset) const {
  // The last line start at or before the offset.
  const auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const auto line = static_cast<std::uint64_t>(after - line_starts.begin());
  // The max with 1 only matters for an empty start list, because index_lines always begins with 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(line, 1),
                                                            std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::uint64_t> index_lines(std::string_view text) {
  std::vector<std::uint64_t> starts{0};
  // For "a\nb\n" the line feeds are at 1 and 3; 2 is pushed but 4 is not below the size, so the
  // starts are {0,2} and there are two lines.
  for (std::size_t pos = text.find('\n'); pos != std::string_view::npos; pos = text.find('\n', pos + 1))
    if (pos + 1 < text.size()) starts.push_back(pos + 1);
  return starts;
}

std::variant<TextFile, Binary, NotUtf8> decode_text(std::string bytes) {
  // Only the first kBinarySniffBytes bytes are searched; a zero byte further on is still valid
  // UTF-8, so such a file decodes as text.
  if (std::string_view(bytes).substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) return Binary{};
  if (!is_valid_utf8(bytes)) return NotUtf8{};
  TextFile file;
  file.line_starts = index_lines(bytes);
  // The bytes are moved only after index_lines has read them.
  file.text = std::move(bytes);
  return file;
}

std::string_view slice_on_char_boundaries(std::string_view text, std::uint64_t start, std::uint64_t end) {
  auto continuation = [&](std::uint64_t at) {
    // A byte of the form 10xxxxxx continues a character; a position at or past the end never
    // counts, so end stops at the text's size.
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  end = std::min<std::uint64_t>(end, text.size());
  // The end is clamped first, so start can never pass it. For "a" followed by the two bytes of
  // "é", slice(2,3) moves start back to 1 and returns "é", while slice(0,2) moves end on to 3.
  start = std::min<std::uint64_t>(start, end);
  while (start > 0 && continuation(start)) --start;
  while (continuation(end)) ++end;
  return text.substr(start, end - start);
}

const std::array<std::string_view, 56> kNonTextExtensions = {
    "png",  "jpg", "jpeg", "gif",  "webp", "bmp",   "tiff", "ico",  "svgz",  "heic",   "avif",    "pdf",
    "zip",  "gz",  "bz2",  "xz",   "zst",  "tar",   "7z",   "rar",  "jar",   "war",    "mp3",     "mp4",
    "m4a",  "m4v", "wav",  "flac", "ogg",  "mov",   "avi",  "mkv",  "webm",  "woff",   "woff2",   "ttf",
    "otf",  "eot", "so",   "dylib", "dll", "exe",   "bin",  "o",    "a",     "class",  "wasm",    "pyc",
    "db",   "sqlite", "sqlite3", "docx", "xlsx", "pptx", "numbers", "pages"};

const std::array<std::string_view, 6> kKeyFileExtensions = {"pem", "key", "asc", "der", "p8", "pkcs8"};

bool has_extension_in(std::string_view logical_path, std::span<const std::string_view> extensions) {
  // A path with no extension yields nothing and so matches no list.
  const std::optional<std::string> extension = logical_path_extension(logical_path);
  return extension && std::find(extensions.begin(), extensions.end(), *extension) != extensions.end();
}

bool holds_key_material(std::string_view path, std::string_view bytes) {
  return has_extension_in(path, kKeyFileExtensions) && contains_private_key(bytes);
}

bool is_key_material(const ResolvedPath& path, std::string_view bytes) {
  const bool named_as_key = has_extension_in(path.logical_path, kKeyFileExtensions);
  // When the requested name has no key extension, the link's final target is checked instead, so
  // an innocently named link to a .pem file is still caught.
  return holds_key_material(named_as_key ? path.logical_path : path.target_logical_path, bytes);
}

ToolRefusal read_refusal(const ToolCallContext& context, const ResolvedPath& path, std::string_view message) {
  std::optional<std::string> logical_path;
  // An empty logical path leaves the refusal with no path at all, not with an empty one.
  if (!path.logical_path.empty()) logical_path = path.logical_path;
  return make_refusal(plexa::source::SourceErrorCodeV1::source_tool_denied, message, context.source_id,
                      std::move(logical_path), std::nullopt);
}

Expected<HashedText, ToolRefusal> read_whole_text(const ToolCallContext& context, const ResolvedPath& path,
                                                  const WholeReadRefusals& refusals) {
  auto read_or_error = read_in_revision(context, path, context.limits.readable_bound);
  // An error from the revision read keeps its own refusal; an empty result below means nothing
  // could be read.
  if (!read_or_error) return revision_read_refusal(context, path, read_or_error.error());
  std::optional<LimitedRead>& read = *read_or_error;
  if (!read) return read_refusal(context, path, refusals.unreadable);
  // The key check runs before the size check, so an over-long key file whose read part holds a key
  // is refused as key material.
  if (is_key_material(path, read->bytes)) return read_refusal(context, path, "file contains private key material");
  if (read->truncated) return read_refusal(context, path, refusals.too_large);
  // The hash is taken before the bytes move into decode_text, so it covers exactly the bytes that
  // were read.
  std::string hash = content_hash(read->bytes);
  auto decoded = decode_text(std::move(read->bytes));
  if (std::holds_alternative<Binary>(decoded))
    return read_refusal(context, path, "file is binary and can only be listed, not read");
  if (std::holds_alternative<NotUtf8>(decoded)) return read_refusal(context, path, "file is not UTF-8 text");
  return HashedText{std::move(hash), std::get<TextFile>(std::move(decoded))};
}

}  // namespace orvel::source_client
