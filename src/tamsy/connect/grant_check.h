#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/ports/random_source.h"
#include "lib/plexa-source-client/runs/run_state.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/progress.h"

/// Before a job becomes a run: every source it grants is checked against
/// what this session serves, Git sources are pinned for the whole run, and
/// the job gets a private directory for its temporaries. Blocking; runs on
/// a blocking-pool thread.
namespace orvel::tamsy {

/// The job directories of one session under its runs' directory: each goes
/// when the last job of its id ends, whatever the ending, and the session's
/// end removes those of jobs it cut short, then the runs' directory itself
/// when the session made it, so that a session leaves it as it found it.
/// Job tasks hold and release on the runtime's thread; the end may come
/// from another.
class RunTemporaries : public std::enable_shared_from_this<RunTemporaries> {
 public:
  /// Notes whether `run_dir` is there before the session.
  explicit RunTemporaries(std::filesystem::path run_dir);

  const std::filesystem::path& run_dir() const { return run_dir_; }

  /// A job's claim on its directory, from before its grant step makes it
  /// until the job ends; the last claim of a job id removes the directory.
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) noexcept = default;
    ~Hold();

   private:
    friend class RunTemporaries;
    Hold(std::shared_ptr<RunTemporaries> owner, std::string job_id);
    std::shared_ptr<RunTemporaries> owner_;
    std::string job_id_;
  };
  Hold hold(std::string job_id);

  /// The session's end: the directories still claimed, then the runs'
  /// directory if this session made it and nothing else is left in it.
  void remove_all();

 private:
  void release(const std::string& job_id);
  void remove_job_dir(const std::string& job_id) const;

  const std::filesystem::path run_dir_;
  const bool made_here_;
  std::mutex mutex_;
  std::map<std::string, int> holders_;
};

/// `run_dir`/`job_id`, made if missing. Both are directories of this user
/// that nobody else may enter (0700), never links; `run_dir` is made
/// private if it was not. A job id that is "." or ".." would name another
/// directory and is refused like every other failure, without the
/// system's text; only a shortage (no descriptor or memory left), which
/// says nothing of the directory, is told as it is.
Expected<std::filesystem::path, plexa::source::SourceErrorV1> make_run_temporaries(
    const std::filesystem::path& run_dir, std::string_view job_id);

/// The job's temporaries directory, then each granted pair in order; the
/// first failure is the result.
Expected<std::vector<source_client::GrantedSource>, plexa::source::SourceErrorV1> check_run_grants(
    const ConnectSession& session, const source_client::FileSystem& file_system,
    const source_client::RandomSource& random_source, std::string_view job_id,
    const std::vector<plexa::source::SourceRevisionRefV1>& granted);

/// Why a job cannot read a source the session stopped serving, as its error
/// and the terminal say it.
std::string_view lost_source_reason(source_client::SourceLoss loss);

/// The line that tells the terminal the session stopped serving
/// `source_id`, the first time a job or a call found it lost; nothing
/// otherwise. Reads what the blocking work recorded, touches no file.
std::optional<SourceLost> untold_source_loss(const ConnectSession& session, std::string_view source_id);

/// One granted source: attached here, its folder still there, its policy
/// compiling, and a Git source pinned at its current HEAD. Errors name the
/// source. A loss is told only on proof (`source_loss`, or a repository the
/// library opening it afresh finds none of), and recorded for the terminal;
/// any other failure of the check or the pin is this job's alone and says
/// its reason.
Expected<source_client::GrantedSource, plexa::source::SourceErrorV1> check_source_grant(
    const ConnectSession& session, const source_client::FileSystem& file_system,
    const source_client::RandomSource& random_source, const std::filesystem::path& temporaries,
    const plexa::source::SourceRevisionRefV1& granted);

}  // namespace orvel::tamsy
