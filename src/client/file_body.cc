/*
 * Opens a file the user named as a request body that is read from disk while it is sent.
 * `open_body` opens the path and starts a `WholeFileReader` on it. When the reader reports no
 * length, as with a pipe or device, `spool_stream` copies it into an unlinked temporary file and
 * swaps descriptors so the copy is read instead. `open_file_body` then refuses a length past
 * `limit` and wraps the shared `OpenBody` in read and restart callbacks that keep the descriptor
 * open for as long as the source lives.
 */
#include "src/client/file_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/base/fd_io.h"
#include "src/config/text_file.h"
#include "src/sys/env.h"

namespace orvel {

namespace {

// An open file and how far it has been sent.
struct OpenBody {
  explicit OpenBody(int fd) : fd(fd) {}
  ~OpenBody() {
    if (fd >= 0) ::close(fd);
  }
  OpenBody(const OpenBody&) = delete;
  OpenBody& operator=(const OpenBody&) = delete;
  int fd;
  std::optional<WholeFileReader> reader;
};

// An unlinked file in the temporary directory, gone with its descriptor.
Result<int> open_spool() {
  // An empty TMPDIR counts as unset, so the directory falls back to /tmp.
  const std::string dir = os_env().var_non_empty("TMPDIR").value_or("/tmp");
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = dir + "/orvel-upload-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error::last_os_error().context("create a temporary file in " + display_path(dir));
  ::unlink(name.c_str());
  return fd;
}

// Memory holds one buffer of the stream at a time.
Status spool_stream(OpenBody& body, std::uint64_t limit) {
  ORVEL_ASSIGN_OR_RETURN(int spool, open_spool());
  OpenBody spooled(spool);
  char buffer[65536];
  std::uint64_t total = 0;
  // The loop stops once more than `limit` bytes are held, possibly a whole buffer past it. An
  // endless stream therefore ends, and the caller's length check refuses the copy. A stream that
  // ends earlier is copied whole.
  while (total <= limit) {
    ORVEL_ASSIGN_OR_RETURN(std::size_t n, body.reader->read(buffer, sizeof buffer));
    if (n == 0) break;
    ORVEL_TRY(write_all(spooled.fd, std::string_view(buffer, n)));
    total += n;
  }
  if (::lseek(spooled.fd, 0, SEEK_SET) != 0) return Error::last_os_error();
  // The stream is closed with `spooled`; the copy is what is sent.
  std::swap(body.fd, spooled.fd);
  ORVEL_ASSIGN_OR_RETURN(body.reader, WholeFileReader::start(body.fd));
  return {};
}

Result<std::shared_ptr<OpenBody>> open_body(const std::string& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error::last_os_error();
  auto body = std::make_shared<OpenBody>(fd);
  ORVEL_ASSIGN_OR_RETURN(body->reader, WholeFileReader::start(fd));
  // A missing length marks a stream; a regular file keeps reading from its own descriptor.
  if (!body->reader->length()) ORVEL_TRY(spool_stream(*body, limit));
  return body;
}

}  // namespace

Result<http::BodySource> open_file_body(const std::string& path, std::uint64_t limit) {
  const std::string shown = display_path(path);
  Result<std::shared_ptr<OpenBody>> opened = open_body(path, limit);
  if (!opened) return std::move(opened).error().context("read " + shown);
  std::shared_ptr<OpenBody> body = std::move(*opened);
  const std::uint64_t length = *body->reader->length();
  // The oversized file is refused here, before any byte goes on the wire.
  if (length > limit) return file_refusal_error(FileRefusal::kTooLarge, shown, limit).context("read " + shown);
  // Both callbacks capture the shared `OpenBody`, so the file closes only when the last copy of
  // the source is destroyed.
  auto read = [body, shown](char* into, std::size_t room) -> Result<std::size_t> {
    Result<std::size_t> n = body->reader->read(into, room);
    if (!n) return std::move(n).error().context("read " + shown);
    return n;
  };
  auto restart = [body, shown]() -> Status {
    Status restarted = body->reader->restart();
    if (!restarted) return std::move(restarted).error().context("read " + shown);
    return restarted;
  };
  return http::BodySource{length, std::move(read), std::move(restart)};
}

}  // namespace orvel
