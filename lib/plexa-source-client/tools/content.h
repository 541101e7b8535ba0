#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/tools/toolkit.h"

/// What the text tools share about a file's bytes: whether they are text,
/// where its lines start, how to cut it without splitting a character, and
/// its content hash.
namespace orvel::source_client {

/// "sha256:" and the 64 lowercase hexadecimal digits of the bytes' SHA-256.
std::string content_hash(std::string_view bytes);

/// A file's text and where its lines start.
struct TextFile {
  std::string text;
  /// 0, then the offset after each line feed except one that ends the text:
  /// an empty file has one line and a final line feed adds none.
  std::vector<std::uint64_t> line_starts;

  std::uint64_t line_count() const { return line_starts.size(); }
  /// The 1-based line that holds `offset` (at most the last line), capped at
  /// the largest line number the protocol carries.
  std::uint32_t line_of(std::uint64_t offset) const;
};

/// A zero byte among the first `kBinarySniffBytes` bytes.
struct Binary {};
struct NotUtf8 {};
inline constexpr std::size_t kBinarySniffBytes = 8192;

/// The zero-byte test comes first, so a binary file is never called "not
/// UTF-8".
std::variant<TextFile, Binary, NotUtf8> decode_text(std::string bytes);

std::vector<std::uint64_t> index_lines(std::string_view text);

/// The text between two offsets, clamped to the text, the start moved back
/// and the end forward to the nearest character boundary.
std::string_view slice_on_char_boundaries(std::string_view text, std::uint64_t start, std::uint64_t end);

/// Never marked readable by a listing, whatever their size.
extern const std::array<std::string_view, 56> kNonTextExtensions;
/// Read by a tool only after a search for a private-key block.
extern const std::array<std::string_view, 6> kKeyFileExtensions;

/// Whether the lower-cased extension of `logical_path` is in `extensions`.
bool has_extension_in(std::string_view logical_path, std::span<const std::string_view> extensions);

/// Whether a file at `path` holding `bytes` is private key material: a key
/// file's extension and a private key anywhere in the bytes.
bool holds_key_material(std::string_view path, std::string_view bytes);

/// Whether the file read at `path` is private key material that no tool
/// hands out: the name asked for or a link's final target has a key file's
/// extension, and `bytes` (the whole file, as read) hold a private key
/// anywhere, as after the certificates of a combined PEM file.
bool is_key_material(const ResolvedPath& path, std::string_view bytes);

/// A tool's refusal of one file: `source_tool_denied` with the call's source
/// and the requested path.
ToolRefusal read_refusal(const ToolCallContext& context, const ResolvedPath& path, std::string_view message);

/// How a tool words the two refusals of a whole-file read that differ from
/// tool to tool; the binary and not-UTF-8 refusals are the same for all.
struct WholeReadRefusals {
  /// Nothing could be read.
  std::string_view unreadable;
  /// The file is longer than the readable bound.
  std::string_view too_large;
};

/// A file read whole as text, and the hash of all its bytes.
struct HashedText {
  std::string content_hash;
  TextFile file;
};

/// The one way a tool reads a resolved file whole: within the readable
/// bound (a longer file is refused, never read in part), refused as key
/// material, hashed, then decoded as text; every failure is a
/// `read_refusal` for the path.
Expected<HashedText, ToolRefusal> read_whole_text(const ToolCallContext& context, const ResolvedPath& path,
                                                  const WholeReadRefusals& refusals);

}  // namespace orvel::source_client
