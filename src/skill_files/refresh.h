#pragma once

// The skill refresh: after an update, rewrites the copies of the built-in
// skills and of our post-commit hook that an older release left behind, and
// only those. It never creates, never removes, and never touches a hook that
// is not ours.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/skill_files/refresh_payload.h"
#include "src/skill_files/files.h"

namespace orvel::skills {

/// Told of each rewritten file the moment it is rewritten.
class RefreshReporter {
 public:
  virtual ~RefreshReporter() = default;
  virtual void report(const RefreshRecord& record) = 0;
};

/// The program's reporter: a diagnostic event "refreshed bundled skill" for
/// each record. The program installs no receiver for diagnostic events, so
/// nothing is shown; the list the refresh returns is what callers print.
class TracingRefreshReporter final : public RefreshReporter {
 public:
  void report(const RefreshRecord&) override {}
};

/// What the steps of one refresh share.
struct RefreshContext {
  RefreshReporter& reporter;
  std::vector<RefreshRecord> records;
  /// Links met where a skill or hook would be, left alone, in the order met.
  std::vector<std::filesystem::path> skipped_links;
  /// FIFOs, sockets and devices met where a skill would be, left alone.
  std::vector<std::filesystem::path> skipped_special;
};

/// Refreshes under $HOME (when set), the current directory and the nearest
/// directory above it holding `.git`, with the real file system.
Result<std::vector<RefreshRecord>> refresh_installed_skills();

/// Refreshes the given roots, then the roots' hooks; what
/// `refresh_installed_skills` does once it knows where to look.
Status refresh_roots(RefreshContext& ctx, const std::optional<std::filesystem::path>& home,
                     const std::filesystem::path& cwd);

/// The installed copies of every built-in skill under `root`.
Status refresh_skill_dirs(RefreshContext& ctx, const std::filesystem::path& root);

/// The hook at `place`, when it is ours.
Status refresh_hook(RefreshContext& ctx, const HookPlace& place);

/// Records `path` as replaced, tells the reporter and keeps the record.
void refresh_record(RefreshContext& ctx, std::string_view name, const std::filesystem::path& path);

}  // namespace orvel::skills
