/*
 * Reads image files for a comment, checks them, and builds the Markdown links and upload bodies
 * that carry them. `read_attachment` opens and sizes the file and sniffs its image kind from its
 * first bytes. It then runs `validate_attachment`, which checks emptiness, the size limit and that
 * the declared type matches the content, and hashes the bytes. Each link's address ends in that
 * SHA-256 hex, so a link can be built from the file alone. `after_uploads_error` adds to a later
 * failure which images were already uploaded and whether the comment may have been posted.
 */
#include "src/comment_input/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "lib/base/base64.h"
#include "lib/base/fd_io.h"
#include "lib/base/hex.h"
#include "lib/base/line_text.h"
#include "lib/base/overloaded.h"
#include "lib/base/sha256.h"
#include "lib/base/utf8.h"
#include "src/config/text_file.h"

namespace orvel {

namespace {

constexpr std::string_view kFallbackName = "attachment";

std::string shown(std::string_view path) { return display_path(std::string(path)); }

// How the client reports a write whose connection ended once the request was
// out and before any answer: the service may have acted on it.
bool sent_without_answer(const Error& error) {
  // The prefix is matched anywhere in the error's chain, so context added around the message does
  // not hide it.
  const std::vector<std::string>& chain = error.chain();
  return std::any_of(chain.begin(), chain.end(), [](const std::string& message) {
    return message.starts_with("the connection ended after the request was sent");
  });
}

// The last component of a path, skipping "." and trailing slashes the way
// the file system does; none for a root, an empty path or one ending in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  // Walks from the right: "a/b/.//" gives "b", while "/" and "" give none, and "a/.." gives none
  // rather than "a".
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

// Only the last extension is dropped, and never a leading dot: "shot.v2.png" gives "shot.v2",
// while ".png" stays ".png". A stem that is invalid UTF-8 or blank falls back to "attachment".
std::string attachment_name(std::string_view path) {
  std::optional<std::string_view> component = last_component(path);
  if (!component) return std::string(kFallbackName);
  std::string_view stem = *component;
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::string(kFallbackName);
  stem = trim_white_space(stem);
  return stem.empty() ? std::string(kFallbackName) : std::string(stem);
}

// Closes the descriptor on every return path out of `read_attachment`. Copying is deleted, so the
// descriptor is closed once.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// The bytes at the start of `rest` that an alt text shows as one blank: a
// blank, a control, a Unicode line break (U+0085, U+2028, U+2029) or a
// character of Markdown or HTML markup.
std::size_t alt_separator_length(std::string_view rest) {
  for (std::string_view line_break : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (rest.starts_with(line_break)) return line_break.size();
  const unsigned char c = static_cast<unsigned char>(rest.front());
  // Markup characters count as separators alongside controls. A byte that starts none of these
  // returns 0 and is copied as it is.
  const bool markup = std::string_view("[]<>\\`*_~&|").find(static_cast<char>(c)) != std::string_view::npos;
  return c <= 0x20 || c == 0x7F || markup ? 1 : 0;
}

std::string link_line(const CommentAttachment& attachment, std::string_view prefix) {
  return attachment_markdown_link(attachment.name, std::string(prefix) + attachment.sha256);
}

}  // namespace

std::string_view image_mime(ImageKind kind) {
  switch (kind) {
    case ImageKind::Png: return "image/png";
    case ImageKind::Jpeg: return "image/jpeg";
    case ImageKind::Gif: return "image/gif";
    case ImageKind::Webp: return "image/webp";
  }
  // Reached only for a value outside the four listed kinds, which then reads as PNG.
  return "image/png";
}

std::string attachment_error_message(const AttachmentError& error) {
  return std::visit(
      Overloaded{
          [](const AttachmentError::Empty&) { return std::string("attachment is empty"); },
          [](const AttachmentError::TooLarge& e) {
            return "attachment is " + std::to_string(e.size) + " bytes; the limit is " +
                   std::to_string(e.limit);
          },
          [](const AttachmentError::UnsupportedDeclaredType& e) {
            return "declared type " + e.declared + " is not a supported image type";
          },
          [](const AttachmentError::NotAnImage&) {
            return std::string("attachment is not a png, jpeg, gif, or webp image");
          },
          [](const AttachmentError::DeclaredTypeMismatch& e) {
            return "attachment is really " + std::string(image_mime(e.actual)) +
                   ", not the declared " + std::string(image_mime(e.declared));
          },
      },
      error.reason);
}

// Each kind is recognized only by its fixed leading signature. WebP needs at least twelve bytes
// because its second tag sits at offset 8.
std::optional<ImageKind> sniff_image_kind(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return ImageKind::Png;
  if (b.starts_with("\xFF\xD8\xFF")) return ImageKind::Jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageKind::Gif;
  // The RIFF chunk size between the two tags is not checked.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageKind::Webp;
  return std::nullopt;
}

std::optional<ImageKind> declared_image_kind(std::string_view mime) {
  // Parameters after ';', surrounding white space and case are ignored, so " Image/JPG; q=1" reads
  // as JPEG.
  const std::string type = ascii_lower(trim_white_space(mime.substr(0, mime.find(';'))));
  if (type == "image/png") return ImageKind::Png;
  if (type == "image/jpeg" || type == "image/jpg") return ImageKind::Jpeg;
  if (type == "image/gif") return ImageKind::Gif;
  if (type == "image/webp") return ImageKind::Webp;
  return std::nullopt;
}

std::variant<ValidatedImage, AttachmentError> validate_attachment(std::string_view declared,
                                                                  std::string bytes) {
  // Checks run in a fixed order and return the first failure: empty, too large, unknown declared
  // type, content not an image, then a mismatch between the two.
  if (bytes.empty()) return AttachmentError{AttachmentError::Empty{}};
  if (bytes.size() > kAttachmentLimit)
    return AttachmentError{AttachmentError::TooLarge{bytes.size(), kAttachmentLimit}};
  const std::optional<ImageKind> declared_kind = declared_image_kind(declared);
  if (!declared_kind)
    return AttachmentError{AttachmentError::UnsupportedDeclaredType{std::string(declared)}};
  const std::optional<ImageKind> actual = sniff_image_kind(bytes);
  if (!actual) return AttachmentError{AttachmentError::NotAnImage{}};
  if (*actual != *declared_kind)
    return AttachmentError{AttachmentError::DeclaredTypeMismatch{*declared_kind, *actual}};
  std::string digest = attachment_digest_hex(bytes);
  return ValidatedImage{std::move(bytes), std::move(digest), *actual};
}

std::string attachment_digest_hex(std::string_view bytes) { return to_lower_hex(sha256(bytes)); }

Error attachment_error_context(std::string_view path, const AttachmentError& error) {
  return Error(shown(path) + ": " + attachment_error_message(error));
}

Result<CommentAttachment> read_attachment(std::string_view path) {
  const std::string file(path);
  struct stat looked_up;
  // A failed `stat` is reported as "not found" whatever its errno.
  if (::stat(file.c_str(), &looked_up) != 0) return Error("attachment not found: " + shown(path));
  auto read_error = [&](Error cause) { return std::move(cause).context("read attachment " + shown(path)); };
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of child processes.
  OpenFile open(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (open.fd < 0) return read_error(Error::last_os_error());
  // The length comes from the file that was opened, not from the lookup.
  struct stat opened;
  if (::fstat(open.fd, &opened) != 0) return read_error(Error::last_os_error());
  // Reading at most one byte past the limit is enough to tell an oversize stream from one exactly
  // at the limit.
  Result<std::string> read = read_whole(open.fd, kAttachmentLimit + 1);
  if (!read.ok()) return read_error(std::move(read).error());
  std::string bytes = std::move(read).value();

  const std::optional<ImageKind> kind = sniff_image_kind(bytes);
  // Sniffing comes before the size check, so a large file that is not an image is reported as not
  // an image, and an empty file fails here too.
  if (!kind) return Error(shown(path) + " is not a png, jpeg, gif, or webp image");
  // A regular file's length counts even though only its start was read; a
  // device or pipe reports 0 and is measured by what came out of it.
  const std::uint64_t size =
      std::max<std::uint64_t>(S_ISREG(opened.st_mode) ? opened.st_size : 0, bytes.size());
  if (size > kAttachmentLimit)
    return attachment_error_context(path, {AttachmentError::TooLarge{size, kAttachmentLimit}});

  // The sniffed kind is passed as the declared type, so the type checks agree by construction. The
  // call supplies the digest and the validated bytes.
  auto checked = validate_attachment(image_mime(*kind), std::move(bytes));
  if (auto* error = std::get_if<AttachmentError>(&checked)) return attachment_error_context(path, *error);
  ValidatedImage& image = std::get<ValidatedImage>(checked);
  // The link name is the path's stem, while the path is stored in full for the upload body's name.
  return CommentAttachment{attachment_name(path), file, std::move(image.bytes),
                           std::move(image.sha256), image.kind};
}

Result<std::vector<CommentAttachment>> read_attachments(const std::vector<std::string>& paths) {
  std::vector<CommentAttachment> attachments;
  attachments.reserve(paths.size());
  for (const std::string& path : paths) {
    // The first path that cannot be read fails the whole list, and nothing read so far is
    // returned.
    ORVEL_ASSIGN_OR_RETURN(CommentAttachment attachment, read_attachment(path));
    attachments.push_back(std::move(attachment));
  }
  return attachments;
}

std::vector<std::string> predicted_attachment_links(const std::vector<CommentAttachment>& attachments,
                                                    std::string_view owner, std::string_view name) {
  // A link addresses an image by its digest under the repository's comment-images path, for
  // example /v1/repos/o/r/comment-images/<sha256>.
  const std::string prefix =
      "/v1/repos/" + std::string(owner) + "/" + std::string(name) + "/comment-images/";
  std::vector<std::string> lines;
  for (const CommentAttachment& attachment : attachments) lines.push_back(link_line(attachment, prefix));
  return lines;
}

std::vector<std::string> tamsy_attachment_links(const std::vector<CommentAttachment>& attachments) {
  std::vector<std::string> lines;
  for (const CommentAttachment& attachment : attachments)
    lines.push_back(link_line(attachment, "/v1/tamsy/comment-images/"));
  return lines;
}

std::string attachment_markdown_link(std::string_view name, std::string_view address) {
  // A file is named by whoever made it: its name must not end the alt text
  // early, start a line of its own (a heading, a list) or carry markup that
  // a renderer would act on (raw HTML, an entity, emphasis, an escape).
  std::string alt;
  // Every run of separators becomes one blank and none leads, so "\nmy *shot*" gives "my shot"
  // once the trailing blank is popped.
  for (std::size_t i = 0; i < name.size();) {
    if (const std::size_t skipped = alt_separator_length(name.substr(i))) {
      if (!alt.empty() && alt.back() != ' ') alt += ' ';
      i += skipped;
      continue;
    }
    alt += name[i++];
  }
  if (!alt.empty() && alt.back() == ' ') alt.pop_back();
  std::string line = "![";
  // A name made only of separators gives the alt text "attachment".
  line += alt.empty() ? kFallbackName : std::string_view(alt);
  line += "](";
  line += address;
  line += ')';
  return line;
}

std::string append_attachment_links(std::string_view body, const std::vector<std::string>& lines) {
  // With no links the body is returned untouched, trailing white space included. Otherwise it is
  // trimmed, and each link follows a blank line.
  if (lines.empty()) return std::string(body);
  std::string out(trim_trailing_white_space(body));
  for (const std::string& line : lines) {
    out += "\n\n";
    out += line;
  }
  return out;
}

nlohmann::ordered_json attachment_upload_body(const CommentAttachment& attachment) {
  std::optional<std::string_view> component = last_component(attachment.path);
  // Unlike the alt text, the upload name keeps its extension. It falls back to "attachment" when
  // the path has no usable last component or that component is not valid UTF-8.
  const std::string_view name =
      component && is_valid_utf8(*component) ? *component : kFallbackName;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["name"] = std::string(name);
  body["mime"] = std::string(image_mime(attachment.kind));
  const auto* data = reinterpret_cast<const std::uint8_t*>(attachment.bytes.data());
  body["data_base64"] = encode_base64(std::span(data, attachment.bytes.size()));
  return body;
}

Error upload_missing_url_error(std::string_view path) {
  return Error("upload of " + shown(path) + " returned no url");
}

std::string unknown_address(std::string_view path) { return shown(path) + " (address not known)"; }

Error after_uploads_error(Error error, const CommentTrail& trail) {
  const std::vector<std::string>& addresses = trail.uploaded;
  // With nothing uploaded, the error passes through unchanged.
  if (addresses.empty()) return error;
  std::string listed;
  for (const std::string& address : addresses) listed += (listed.empty() ? "" : ", ") + one_line(address);
  // The comment "may have been posted" only when its request was sent and the connection ended
  // before an answer. Every other failure says it was not posted.
  const bool maybe_posted = trail.comment_sent && sent_without_answer(error);
  return std::move(error).context(std::string(maybe_posted ? "the comment may have been posted; "
                                                           : "the comment was not posted; ") +
                                  (addresses.size() == 1 ? "this image was" : "these images were") +
                                  " uploaded already: " + listed);
}

}  // namespace orvel
