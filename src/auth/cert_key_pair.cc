#include "src/auth/cert_key_pair.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>
#include <utility>

#include "lib/base/atomic_file.h"
#include "lib/base/removed_on_signal.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/config/text_file.h"
#include "src/persona_tokens/machine_tokens.h"
#include "src/program/agent_environment.h"
#include "src/sys/fs.h"

namespace orvel {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string text = path.string();
  text += suffix;
  return text;
}

Status chmod_private(const std::filesystem::path& path) {
  while (::chmod(path.c_str(), 0600) != 0) {
    if (errno != EINTR) return Error::last_os_error().context("chmod 0600 " + path.string());
  }
  return {};
}

// Inspected without following a link: a dangling link is something there
// too, and writing through it would create a file wherever it points.
Status refuse_existing_path(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Error("refusing to overwrite " + path.string());
  if (errno == ENOENT) return {};
  return Error::last_os_error().context("inspect " + path.string());
}

// Any failure to look counts as absent: generation then inspects properly.
bool pair_exists(const std::filesystem::path& key, const std::filesystem::path& pub) {
  return os_fs().exists(key) && os_fs().exists(pub);
}

// A hard link never replaces an existing entry, so a key that appeared since
// the checks makes this fail instead of being overwritten.
Status install_generated_keypair(const std::filesystem::path& temp_key,
                                 const std::filesystem::path& temp_pub,
                                 const std::filesystem::path& key, const std::filesystem::path& pub) {
  ORVEL_TRY(refuse_existing_path(key));
  ORVEL_TRY(refuse_existing_path(pub));
  if (::link(temp_key.c_str(), key.c_str()) != 0)
    return Error::last_os_error().context("create " + key.string());
  if (::link(temp_pub.c_str(), pub.c_str()) != 0) {
    Error failed = Error::last_os_error().context("create " + pub.string());
    ::unlink(key.c_str());
    return failed;
  }
  return chmod_private(key);
}

// The key's parent must be a real directory of ours: the private key is
// generated inside it, and a directory that someone else controls could
// swap entries under us.
Status check_key_parent(const std::filesystem::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return Error::last_os_error().context("inspect " + dir.string());
  if (S_ISLNK(st.st_mode)) return Error("refusing to use symlink parent directory " + dir.string());
  if (!S_ISDIR(st.st_mode)) return Error("key parent path is not a directory: " + dir.string());
  if (st.st_uid != ::geteuid())
    return Error("key parent directory is not owned by the current user: " + dir.string());
  return {};
}

constexpr std::string_view kKeyDirPrefix = ".orvel-keygen-";

int open_dir_here(const std::filesystem::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `path` still names the directory open as `fd`.
bool still_named(const std::filesystem::path& path, int fd) {
  struct stat open_one, named;
  return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
         open_one.st_ino == named.st_ino;
}

// Removes the key directories of runs that ended without removing theirs
// (SIGKILL, a crash): a directory's maker holds its lock while it lives, so
// one whose lock can be taken has nobody behind it, whatever process-id
// namespace its maker ran in. Failures are ignored: a leftover is found
// again by the next run.
void remove_abandoned_key_dirs(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kKeyDirPrefix)) found.push_back(it->path());
  for (const std::filesystem::path& dir : found) {
    const int fd = open_dir_here(dir);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(dir, fd)) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    ::close(fd);
  }
}

/// A fresh 0700 directory beside the key, locked for as long as this lives
/// (so that another run's sweep leaves it alone) and removed with all its
/// content when this goes, or when a signal ends the process first.
class TempKeyDir {
 public:
  static Result<TempKeyDir> create(const std::filesystem::path& parent) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    const std::string stem =
        std::string(kKeyDirPrefix) + std::to_string(::getpid()) + "-" + std::to_string(nanos) + "-";
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path dir = parent / (stem + std::to_string(attempt));
      if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST)
          return Error::last_os_error().context("create temporary key directory " + dir.string());
        continue;
      }
      const int fd = open_dir_here(dir);
      if (fd < 0) {
        Error failed = Error::last_os_error().context("open temporary key directory " + dir.string());
        ::rmdir(dir.c_str());
        return failed;
      }
      // Another run's sweep may take the new directory before its lock is
      // ours; that run removes it, and this one makes another.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(dir, fd)) return TempKeyDir(std::move(dir), fd);
      ::close(fd);
    }
    return Error("could not create temporary key directory in " + parent.string());
  }
  TempKeyDir(TempKeyDir&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)),
        on_signal_(std::move(other.on_signal_)) {}
  TempKeyDir& operator=(TempKeyDir&&) = delete;
  ~TempKeyDir() {
    on_signal_.reset();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    if (fd_ >= 0) ::close(fd_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  TempKeyDir(std::filesystem::path path, int fd)
      : path_(std::move(path)), fd_(fd), on_signal_(std::make_unique<RemovedOnSignal>(path_, fd_)) {}
  std::filesystem::path path_;
  int fd_ = -1;
  // A private key may be in it: a signal removes it before ending the run.
  std::unique_ptr<RemovedOnSignal> on_signal_;
};

Result<std::string> generate_keypair(const std::filesystem::path& key, const std::filesystem::path& pub) {
  std::filesystem::path dir = key.parent_path();
  if (dir.empty()) dir = ".";
  ORVEL_TRY(check_key_parent(dir));
  ORVEL_TRY(refuse_existing_path(key));
  ORVEL_TRY(refuse_existing_path(pub));

  ORVEL_ASSIGN_OR_RETURN(TempKeyDir temp, TempKeyDir::create(dir));
  const std::filesystem::path temp_key = temp.path() / "id_ed25519";
  const std::filesystem::path temp_pub = public_key_path(temp_key);
  ProcessRequest keygen;
  keygen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "orvel git-cert", "-f",
                 temp_key.string()};
  keygen.stdin_mode = StdinMode::Null;
  keygen.stdout_mode = OutputMode::Capture;
  keygen.stderr_mode = OutputMode::Capture;
  // Cut mid-write it would leave a key pair half written in the folder.
  keygen.finish_at_ending = true;
  Result<ProcessOutput> ran = run_process(keygen);
  if (!ran) return std::move(ran).error().context("run ssh-keygen");
  if (!ran->success()) return Error::quoting("ssh-keygen failed (" + ran->ending() + ")", ran->err);
  // Private before it is reachable under its final name.
  ORVEL_TRY(chmod_private(temp_key));
  ORVEL_TRY(install_generated_keypair(temp_key, temp_pub, key, pub));
  return read_key_file(pub);
}

}  // namespace

std::filesystem::path public_key_path(const std::filesystem::path& path) {
  return with_suffix(path, ".pub");
}

std::filesystem::path certificate_path(const std::filesystem::path& key_path) {
  return with_suffix(key_path, "-cert.pub");
}

Result<std::string> read_key_file(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_text_file(path).context("read " + path.string()));
  return std::string(trim_white_space(text));
}

Status write_private_file(const std::filesystem::path& path, std::string_view text) {
  // The key directory may be shared or restored from elsewhere: a link
  // planted beside the key would have the certificate written wherever it
  // points.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Error("refusing to write through the symbolic link " + path.string());
  std::string bytes(trim_white_space(text));
  bytes += '\n';
  return write_file_atomic(path, bytes, FileMode{.bits = 0600, .exact = true, .follow_link = false})
      .context("write " + path.string());
}

Result<std::string> ensure_git_cert_keypair(const std::filesystem::path& key_path) {
  const std::filesystem::path pub = public_key_path(key_path);
  remove_abandoned_key_dirs(key_path.parent_path().empty() ? std::filesystem::path(".") : key_path.parent_path());
  if (pair_exists(key_path, pub)) return read_key_file(pub);
  return generate_keypair(key_path, pub);
}

Result<std::string> load_git_cert_keypair(const std::filesystem::path& key_path) {
  const std::filesystem::path pub = public_key_path(key_path);
  if (!pair_exists(key_path, pub))
    return Error("git certificate keypair is missing; rerun `orvel auth git-cert --key-path " +
                 key_path.string() + "`");
  return read_key_file(pub);
}

boost::asio::awaitable<Result<IssuedGitCert>> issue_git_cert(const ApiClient& client,
                                                            std::string public_key,
                                                            std::optional<std::string> persona) {
  RequestPath path{"api", "me", "machine-cert"};
  if (persona) {
    ORVEL_CO_ASSIGN_OR_RETURN(PersonaRef found,
                              co_await persona_id_by_slug(client, std::move(*persona)));
    ORVEL_CO_TRY(require_operator(found.slug));
    path = {"api", "me", "personas", std::move(found.id), "machine-cert"};
  }
  co_return co_await request_git_cert(client, std::move(path), std::move(public_key));
}

}  // namespace orvel
