#include "src/tamsy/connect/grant_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/preparation/preparation.h"
#include "lib/plexa-source-client/runs/run.h"
#include "lib/plexa-source-client/tools/git_pin.h"

namespace orvel::tamsy {

using namespace plexa::source;
using source_client::GrantedSource;

namespace {

SourceErrorV1 nowhere_for_temporaries() {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_unavailable;
  error.message = "this machine has nowhere to keep a run's temporaries";
  return error;
}

// A directory that could not be made or opened for want of a descriptor or
// memory is there to keep them a moment later: the shortage is the reason.
SourceErrorV1 temporaries_error(int errnum) {
  SourceErrorV1 error = nowhere_for_temporaries();
  if (const std::optional<std::string_view> shortage = source_client::shortage_of(errnum))
    error.message = "a run's temporaries could not be made: " + std::string(*shortage);
  return error;
}

SourceErrorV1 grant_error(const std::string& source_id, std::string message) {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_unavailable;
  error.message = std::move(message);
  error.source_id = source_id;
  return error;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The directory `name` below `parent` (or at `name` when `parent` is
// AT_FDCWD), made 0700 if missing, opened without following a link, and
// ours. Another user's directory there could hold links or files of their
// choosing, where a pin writes and removes.
// The directory `name` below `parent`, opened without following a link,
// and ours.
Fd open_own_dir(int parent, const char* name) {
  Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return dir;
  struct stat status {};
  if (::fstat(dir.get(), &status) != 0) return Fd(-1);
  if (status.st_uid != ::geteuid()) {
    errno = EPERM;
    return Fd(-1);
  }
  return dir;
}

Fd open_private_dir(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return Fd(-1);
  Fd dir = open_own_dir(parent, name);
  if (!dir) return dir;
  struct stat status {};
  if (::fstat(dir.get(), &status) != 0) return Fd(-1);
  if ((status.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return Fd(-1);
  return dir;
}

// A job id names one directory inside the runs' directory, and nothing
// else: not the directory itself, not its parent.
bool names_one_directory(std::string_view job_id) {
  return !job_id.empty() && job_id != "." && job_id != ".." && job_id.find('/') == std::string_view::npos &&
         job_id.find('\0') == std::string_view::npos;
}

bool is_there(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string_view lost_source_reason(source_client::SourceLoss loss) {
  switch (loss) {
    case source_client::SourceLoss::FolderGone:
      return "its folder is no longer there";
    case source_client::SourceLoss::FolderChanged:
      return "its folder changed since the session attached it";
    case source_client::SourceLoss::RepositoryGone:
      return "it is no longer a repository";
    case source_client::SourceLoss::RepositoryChanged:
      break;
  }
  return "its repository changed since the session attached it";
}

std::optional<SourceLost> untold_source_loss(const ConnectSession& session, std::string_view source_id) {
  const auto attached = session.attached_sources.find(source_id);
  if (attached == session.attached_sources.end() || !attached->second.anchor) return std::nullopt;
  const std::optional<source_client::SourceLoss> loss = attached->second.anchor->loss->take_untold();
  if (!loss) return std::nullopt;
  return SourceLost{attached->second.name, std::string(lost_source_reason(*loss))};
}

RunTemporaries::RunTemporaries(std::filesystem::path run_dir)
    : run_dir_(std::move(run_dir)), made_here_(!is_there(run_dir_)) {}

RunTemporaries::Hold::Hold(std::shared_ptr<RunTemporaries> owner, std::string job_id)
    : owner_(std::move(owner)), job_id_(std::move(job_id)) {}

RunTemporaries::Hold::~Hold() {
  if (owner_) owner_->release(job_id_);
}

RunTemporaries::Hold RunTemporaries::hold(std::string job_id) {
  {
    std::lock_guard lock(mutex_);
    ++holders_[job_id];
  }
  return Hold(shared_from_this(), std::move(job_id));
}

void RunTemporaries::release(const std::string& job_id) {
  {
    std::lock_guard lock(mutex_);
    auto holder = holders_.find(job_id);
    if (holder == holders_.end() || --holder->second > 0) return;
    holders_.erase(holder);
  }
  remove_job_dir(job_id);
}

// Only an empty directory goes, and only inside the runs' directory that is
// ours: a job's captures are removed with its run before, and a directory
// with anything else in it, or reached through a link, is not this
// session's to remove.
void RunTemporaries::remove_job_dir(const std::string& job_id) const {
  if (!names_one_directory(job_id)) return;
  Fd runs = open_own_dir(AT_FDCWD, run_dir_.c_str());
  if (runs) (void)::unlinkat(runs.get(), job_id.c_str(), AT_REMOVEDIR);
}

void RunTemporaries::remove_all() {
  std::vector<std::string> job_ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [job_id, holders] : holders_) job_ids.push_back(job_id);
    holders_.clear();
  }
  for (const std::string& job_id : job_ids) remove_job_dir(job_id);
  if (made_here_) (void)::rmdir(run_dir_.c_str());
}

Expected<std::filesystem::path, SourceErrorV1> make_run_temporaries(const std::filesystem::path& run_dir,
                                                                    std::string_view job_id) {
  if (!names_one_directory(job_id)) return nowhere_for_temporaries();
  // Parents of `run_dir` (the system's temporary directory) are shared and
  // made as any missing directory would be.
  std::error_code ignored;
  std::filesystem::create_directories(run_dir.parent_path(), ignored);
  Fd runs = open_private_dir(AT_FDCWD, run_dir.c_str());
  if (!runs) return temporaries_error(errno);
  const std::string name(job_id);
  Fd job = open_private_dir(runs.get(), name.c_str());
  if (!job) return temporaries_error(errno);
  return run_dir / name;
}

Expected<GrantedSource, SourceErrorV1> check_source_grant(const ConnectSession& session,
                                                          const source_client::FileSystem& file_system,
                                                          const source_client::RandomSource& random_source,
                                                          const std::filesystem::path& temporaries,
                                                          const SourceRevisionRefV1& granted) {
  const std::string& id = granted.source_id;
  auto attached = session.attached_sources.find(id);
  if (attached == session.attached_sources.end()) return grant_error(id, "this session is not advertising that source");
  const source_client::SourceEntry& entry = attached->second.entry;
  const std::shared_ptr<const source_client::SourceAnchor>& anchor = attached->second.anchor;
  std::optional<std::filesystem::path> root;
  if (anchor) {
    // The folder the session attached, or none: a path that names another
    // directory now (a link put in its place), or a `.git` that leads to
    // another repository, is never followed.
    const auto loss = source_client::source_loss(*anchor->held, anchor->git_dir.get());
    if (!loss) return grant_error(id, "its folder could not be checked: " + source_client::reason_of(loss.error()));
    if (*loss) {
      anchor->loss->found(**loss);
      return grant_error(id, std::string(lost_source_reason(**loss)));
    }
    root = anchor->root;
  } else {
    auto resolved = source_client::resolve_registered_root(file_system, entry.root);
    if (!resolved) return grant_error(id, "its folder is no longer there");
    root = std::move(resolved).value();
  }
  auto policy = source_client::compile_adapter_policy(entry.policy, entry.kind);
  if (!policy) return grant_error(id, "its include or exclude patterns are invalid");

  GrantedSource source;
  if (entry.kind == SourceKindV1::git) {
    source_client::PinOptions options;
    options.capture_base_dir = temporaries;
    options.max_capture_entries = source_client::kMaxWalkEntries;
    options.max_capture_file_bytes = session.config.max_readable_file_bytes;
    options.capture_uncommitted = false;
    std::shared_ptr<const source_client::AttachedGitDir> git_dir = anchor ? anchor->git_dir : nullptr;
    auto pin = source_client::pin_git_revision(*root, *policy, file_system, random_source, options, git_dir);
    if (!pin) {
      // Only a repository the library, opening it afresh, finds none of is
      // lost; any other failure (a revision unresolved while a pack is cut,
      // no descriptor left) is this job's alone, with its reason.
      if (pin.error().kind() != source_client::GitAdapterError::Kind::NotARepository)
        return grant_error(id, pin.error().message());
      if (git_dir) {
        if (Status looked = git_dir->look_inside(); !looked)
          return grant_error(id, "its repository could not be checked: " + source_client::reason_of(looked.error()));
      }
      if (anchor) anchor->loss->found(source_client::SourceLoss::RepositoryGone);
      return grant_error(id, std::string(lost_source_reason(source_client::SourceLoss::RepositoryGone)));
    }
    source.pin = std::move(*pin);
  }
  source.source_id = id;
  source.root = std::move(*root);
  if (anchor) {
    source.held_root = anchor->held;
    source.loss_notice = anchor->loss;
  }
  source.policy = std::move(*policy);
  // Kept as granted: the pin's own revision id is what the run's calls
  // read, and is not compared with this one.
  source.revision_id = granted.revision_id;
  source.kind = entry.kind;
  return source;
}

Expected<std::vector<GrantedSource>, SourceErrorV1> check_run_grants(const ConnectSession& session,
                                                                     const source_client::FileSystem& file_system,
                                                                     const source_client::RandomSource& random_source,
                                                                     std::string_view job_id,
                                                                     const std::vector<SourceRevisionRefV1>& granted) {
  auto temporaries = make_run_temporaries(session.run_dir, job_id);
  if (!temporaries) return std::move(temporaries).error();
  std::vector<GrantedSource> sources;
  for (const SourceRevisionRefV1& pair : granted) {
    auto source = check_source_grant(session, file_system, random_source, *temporaries, pair);
    if (!source) return std::move(source).error();
    sources.push_back(std::move(*source));
  }
  return sources;
}

}  // namespace orvel::tamsy
