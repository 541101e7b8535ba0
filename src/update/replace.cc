#include "src/update/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::last_os_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file only, never through a link that someone placed under the
// staged name: the name is predictable, the directory may be shared.
Status stage(const fs::path& staged, std::string_view bytes) {
  const std::string context = "write " + staged.string();
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return Error::last_os_error().context(context);
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return Error::last_os_error().context(context);
  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = Error::last_os_error();
  if (!written) {
    ::close(fd);
    return std::move(written).error().context(context);
  }
  int rc;
  do rc = ::fchmod(fd, 0755);
  while (rc != 0 && errno == EINTR);
  Status moded = rc == 0 ? Status() : Error::last_os_error().context("chmod " + staged.string());
  if (::close(fd) != 0 && moded) moded = Error::last_os_error().context(context);
  return moded;
}

Status os_call(int rc) { return rc == 0 ? Status() : Status(Error::last_os_error()); }

// The backup is a second name of the running program, so the program's own
// name is never missing. Made under a private name first: a leftover backup
// is then replaced in one step, as a rename replaces it.
Status link_backup(const fs::path& executable, const fs::path& backup, const fs::path& temporary) {
  remove_quietly(temporary);
  ORVEL_TRY(os_call(::link(executable.c_str(), temporary.c_str())));
  if (Status renamed = os_call(::rename(temporary.c_str(), backup.c_str())); !renamed) {
    remove_quietly(temporary);
    return renamed;
  }
  return {};
}

Status verify(const fs::path& executable, std::string_view expected_version) {
  ProcessRequest proc;
  proc.argv = {executable.string(), "--version"};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(proc);
  if (!run) return std::move(run).error().context("run " + executable.string() + " --version");
  if (!run->success() || utf8_lossy(run->out).find(expected_version) == std::string::npos)
    return Error("updated orvel failed verification (expected version " + std::string(expected_version) + ")");
  return {};
}

}  // namespace

Error permission_denied_error(Error error, const fs::path& executable) {
  if (error.os_code() == EACCES || error.os_code() == EPERM)
    return Error("cannot replace " + executable.string() +
                 ": permission denied. Re-run with sufficient permissions, or reinstall with `curl -fsSL " +
                 install_base_url() + "/cli/install.sh | sh`");
  return std::move(error).context("replace " + executable.string());
}

Status replace_current_executable(const fs::path& executable, std::string_view bytes,
                                  std::string_view expected_version) {
  const fs::path dir = executable.parent_path();
  if (dir.empty()) return Error("executable has no parent directory");
  const fs::path staged = staged_path(dir, ::getpid());
  const fs::path backup = backup_path(executable);

  if (Status staged_ok = stage(staged, bytes); !staged_ok) {
    remove_quietly(staged);
    return staged_ok;
  }
  if (Status linked = link_backup(executable, backup, backup_temporary_path(dir, ::getpid())); !linked) {
    remove_quietly(staged);
    return permission_denied_error(std::move(linked).error(), executable);
  }
  if (Status renamed = os_call(::rename(staged.c_str(), executable.c_str())); !renamed) {
    remove_quietly(backup);
    remove_quietly(staged);
    return permission_denied_error(std::move(renamed).error(), executable);
  }
  if (Status verified = verify(executable, expected_version); !verified) {
    // The backup is the old program itself: renaming it back restores it
    // under its own name in one step.
    (void)::rename(backup.c_str(), executable.c_str());
    return verified;
  }
  remove_quietly(backup);
  return {};
}

}  // namespace orvel
