#include "src/client/http.h"
#include "src/update/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "lib/base/fd_io.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/update/dist.h"
#include "src/update/leftovers.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

// Cleanup on a path that is already failing: its own failure changes nothing
// the user can act on.
void remove_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

// Written in pieces this large: few system calls, little memory.
constexpr std::size_t kWriteBuffer = 256 << 10;
// The disk starts writing every this many bytes while the download goes on,
// so that the one fsync before the rename has little left to wait for.
constexpr std::size_t kWritebackEvery = 4 << 20;

// A release's --version answers at once; one that does not is as bad as
// one that answers wrong.
constexpr std::chrono::seconds kVerifyLimit{10};

Status os_call(int rc) { return rc == 0 ? Status() : Status(Error::last_os_error()); }

// Run where it was written, before it has the program's name: a release
// that fails here, or a run stopped here, never leaves it installed.
Status verify(const fs::path& staged, std::string_view expected_version) {
  ProcessRequest proc;
  proc.argv = {staged.string(), "--version"};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  proc.time_limit = kVerifyLimit;
  Result<ProcessOutput> run = run_process(proc);
  if (!run) return std::move(run).error().context("run " + staged.string() + " --version");
  const std::string failed =
      "updated orvel failed verification (expected version " + std::string(expected_version) + ")";
  if (run->timed_out)
    return Error("the new release's --version did not end within " + std::to_string(kVerifyLimit.count()) +
                 " seconds; it was stopped")
        .context(failed);
  if (run->stopped_by) return Error("the new release's --version was ended by " + run->ending()).context(failed);
  if (!run->success() || utf8_lossy(run->out).find(expected_version) == std::string::npos) return Error(failed);
  return {};
}

}  // namespace

Error permission_denied_error(Error error, const fs::path& executable) {
  if (error.os_code() == EACCES || error.os_code() == EPERM) {
    std::string site = http::shown_address(install_base_url());
    while (!site.empty() && site.back() == '/') site.pop_back();
    return Error("cannot replace " + executable.string() +
                 ": permission denied. Re-run with sufficient permissions, or reinstall with `curl -fsSL " + site +
                 "/cli/install.sh | sh`");
  }
  return std::move(error).context("replace " + executable.string());
}

StagedRelease::StagedRelease(const fs::path& dir) {
  if (dir.empty()) {
    failure_ = Error("executable has no parent directory");
    return;
  }
  path_ = staged_path(dir, ::getpid());
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    fail_write();
    return;
  }
  // Watched from before the file exists: Ctrl-C or a `kill` during the
  // download leaves nothing of it.
  on_signal_.emplace(path_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) fail_write();
  buffer_.reserve(kWriteBuffer);
}

void StagedRelease::installed() {
  installed_ = true;
  on_signal_.reset();
}

StagedRelease::~StagedRelease() {
  if (fd_ >= 0) ::close(fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (!installed_ && !path_.empty()) remove_quietly(path_);
}

void StagedRelease::fail_write() {
  if (!failure_) failure_ = Error::last_os_error().context("write " + path_.string());
}

Status StagedRelease::write(std::string_view piece) {
  ORVEL_TRY(failed());
  hasher_.update(piece);
  // The buffer never grows past its first size.
  if (buffer_.size() + piece.size() > kWriteBuffer) ORVEL_TRY(flush());
  if (piece.size() >= kWriteBuffer) {
    write_through(piece);
  } else {
    buffer_.append(piece);
  }
  return failed();
}

Status StagedRelease::flush() {
  if (!buffer_.empty()) {
    write_through(buffer_);
    buffer_.clear();
  }
  return failed();
}

void StagedRelease::write_through(std::string_view bytes) {
  if (failure_) return;
  if (Status s = write_all(fd_, bytes); !s) {
    failure_ = std::move(s).error().context("write " + path_.string());
    return;
  }
  written_ += bytes.size();
  if (written_ - synced_ >= kWritebackEvery) {
    // Only a head start for the fsync below: its failure changes nothing.
    (void)::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                            SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
  }
}

const Sha256Digest& StagedRelease::digest() {
  if (!digest_) digest_ = hasher_.finish();
  return *digest_;
}

Status StagedRelease::finish() {
  (void)flush();  // its failure is the one returned below
  // Whole on disk before the rename can put it under the program's name.
  if (!failure_ && ::fsync(fd_) != 0) fail_write();
  if (failure_) return *failure_;
  int rc;
  do rc = ::fchmod(fd_, 0755);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error::last_os_error().context("chmod " + path_.string());
  // Opened by name, so checked to be the file written.
  read_fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat written {}, opened {};
  if (read_fd_ < 0 || ::fstat(fd_, &written) != 0 || ::fstat(read_fd_, &opened) != 0)
    return Error::last_os_error().context("open " + path_.string());
  if (written.st_dev != opened.st_dev || written.st_ino != opened.st_ino)
    return Error("the downloaded release " + path_.string() + " was replaced while it was written");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Error::last_os_error().context("write " + path_.string());
  return {};
}

Status StagedRelease::unchanged() {
  const std::string refused = "the new release changed its file while its --version was checked; refusing to "
                              "install it. Your installed orvel is unchanged.";
  struct stat named {}, opened {};
  if (::lstat(path_.c_str(), &named) != 0 || ::fstat(read_fd_, &opened) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return Error(refused);
  Sha256 hasher;
  std::string buffer(kWriteBuffer, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(read_fd_, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::last_os_error().context("read " + path_.string());
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  if (hasher.finish() != digest()) return Error(refused);
  return {};
}

Status replace_current_executable(const fs::path& executable, StagedRelease& staged,
                                  std::string_view expected_version) {
  if (executable.parent_path().empty()) return Error("executable has no parent directory");
  ORVEL_TRY(verify(staged.path(), expected_version));
  // What ran is gone with its group; what it left under the name must be
  // the bytes whose digest was checked.
  ORVEL_TRY(staged.unchanged());
  // One rename: no moment without a whole program under the name, and
  // nothing to put back.
  if (Status renamed = os_call(::rename(staged.path().c_str(), executable.c_str())); !renamed)
    return permission_denied_error(std::move(renamed).error(), executable);
  staged.installed();
  return {};
}

}  // namespace orvel
