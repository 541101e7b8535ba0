#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace orvel {

/// The image formats a comment may carry, told apart by their leading bytes
/// alone: what the user calls a file decides nothing.
enum class ImageKind { Png, Jpeg, Gif, Webp };

std::string_view image_mime(ImageKind kind);

/// No file larger than this is uploaded (decimal, as the services count).
inline constexpr std::size_t kAttachmentLimit = 1'000'000;

/// An image that passed every check, ready to upload.
struct ValidatedImage {
  std::string bytes;
  std::string sha256;  // 64 lowercase hexadecimal digits
  ImageKind kind;
};

/// One `--attach` image, read and checked before anything is sent, so that a
/// bad file never leaves half a comment or stray images on a server.
struct CommentAttachment {
  std::string name;  // alt text: the file's stem, or "attachment"
  std::string path;  // as the user gave it
  std::string bytes;
  std::string sha256;
  ImageKind kind;
};

/// Why an image failed the check; `attachment_error_message` words it.
struct AttachmentError {
  struct Empty {};
  struct TooLarge {
    std::uint64_t size;
    std::uint64_t limit;
  };
  struct UnsupportedDeclaredType {
    std::string declared;
  };
  struct NotAnImage {};
  struct DeclaredTypeMismatch {
    ImageKind declared;
    ImageKind actual;
  };
  std::variant<Empty, TooLarge, UnsupportedDeclaredType, NotAnImage, DeclaredTypeMismatch> reason;
};

std::string attachment_error_message(const AttachmentError& error);

std::optional<ImageKind> sniff_image_kind(std::string_view bytes);
/// Parameters after ";", surrounding blanks and case are ignored.
std::optional<ImageKind> declared_image_kind(std::string_view mime);
std::variant<ValidatedImage, AttachmentError> validate_attachment(std::string_view declared,
                                                                  std::string bytes);
std::string attachment_digest_hex(std::string_view bytes);
/// "{path}: {message}".
Error attachment_error_context(std::string_view path, const AttachmentError& error);

/// Reads one image once, at most one byte past the limit, through a single
/// open: what was checked is what is uploaded, even if the path is switched
/// to another file meanwhile, and `/dev/zero` or a huge file cannot fill
/// memory.
Result<CommentAttachment> read_attachment(std::string_view path);
/// In order; the first failure stops the reading.
Result<std::vector<CommentAttachment>> read_attachments(const std::vector<std::string>& paths);

/// The lines as they will point once uploaded, so that the body's length can
/// be checked before the first upload.
std::vector<std::string> predicted_attachment_links(const std::vector<CommentAttachment>& attachments,
                                                    std::string_view owner, std::string_view name);
std::vector<std::string> tamsy_attachment_links(const std::vector<CommentAttachment>& attachments);
/// "![name](address)", the name made one line and stripped of the characters
/// of Markdown and HTML markup (brackets, angle brackets, "\", "`", "*",
/// "_", "~", "&", "|"), each run of them, blanks and line breaks one space;
/// "attachment" when nothing is left.
std::string attachment_markdown_link(std::string_view name, std::string_view address);
/// Each line after a blank line, the body's trailing white space dropped
/// first; no lines leave the body untouched.
std::string append_attachment_links(std::string_view body, const std::vector<std::string>& lines);
/// {"name", "mime", "data_base64"}; the name keeps its extension.
nlohmann::ordered_json attachment_upload_body(const CommentAttachment& attachment);
/// "upload of {path} returned no url".
Error upload_missing_url_error(std::string_view path);
/// How an image the service accepted, but whose address did not come back
/// (a reply without a url, or one that could not be read), is listed among
/// the images uploaded already: "{path} (address not known)".
std::string unknown_address(std::string_view path);
/// What posting a comment with images has left on the service so far.
struct CommentTrail {
  /// The images uploaded, in order: their addresses, or `unknown_address`.
  std::vector<std::string> uploaded;
  /// The comment's own request has gone out: a failure from then on may be
  /// one the service acted on.
  bool comment_sent = false;
};

/// A step after the first image upload failed: the images uploaded so far
/// stay on the service, so the error says where they are over `error`,
/// headed by what is known of the comment: "the comment was not posted;
/// these images were uploaded already: <address>, …", or, when its own
/// request ended without an answer, "the comment may have been posted; …",
/// since sending it again could post it twice. With no address, `error` as
/// it is.
Error after_uploads_error(Error error, const CommentTrail& trail);

}  // namespace orvel
