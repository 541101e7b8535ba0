#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/async/fan_out.h"
#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/ports/file_system.h"

/// The one way the tools reach the files of a working tree: which entries
/// exist for a run (adapter policy, `.gitignore`), in a fixed order, never
/// through a symbolic link, bounded by a count of examined entries and by
/// the run's cancellation.
namespace orvel::source_client {

struct WalkRequest {
  /// Its target logical path names the start directory (empty for the
  /// root); its path is that directory on disk.
  ResolvedPath start;
  /// Levels of directories whose entries are listed; 1 (and 0) lists the
  /// start directory only.
  std::uint32_t depth = 1;
  bool include_directories = false;
  /// What the listings learn of each entry: a walker that never looks at
  /// the files' sizes (they are then 0) lists with fewer system calls.
  ListingDetail detail = ListingDetail::FileSizes;
};

struct WalkContext {
  const FileSystem& file_system;
  const CompiledAdapterPolicy& policy;
  /// The source's resolved root: every directory is listed confined below
  /// it, so a directory swapped for a link is never followed.
  std::filesystem::path root;
  std::string source_id;
  /// True once the walk must stop; asked every 64 examined entries.
  std::function<bool()> cancelled;
  std::uint64_t max_entries = 0;
  /// Threads a digest or search over this context may use at once, its
  /// own included (see `async::FanOut`).
  std::size_t lanes = 1;
  /// The root as the session holds it, if it does: then every listing and
  /// read is below that directory, whatever `root` names now.
  const HeldRoot* held = nullptr;
};

/// The context's held root, or one held for the caller's use now.
class RootInUse {
 public:
  explicit RootInUse(const WalkContext& context)
      : owned_(context.held != nullptr ? nullptr : context.file_system.hold_root(context.root)),
        root_(context.held != nullptr ? context.held : owned_.get()) {}
  const HeldRoot& operator*() const { return *root_; }
  const HeldRoot* operator->() const { return root_; }
  const HeldRoot* get() const { return root_; }

 private:
  std::unique_ptr<HeldRoot> owned_;
  const HeldRoot* root_;
};

struct WalkEntry {
  std::string logical_path;
  std::filesystem::path disk_path;
  /// The size the listing reported for a file; 0 for a directory.
  std::uint64_t byte_size = 0;
  FileKind kind = FileKind::File;  // File or Directory

  bool operator==(const WalkEntry&) const = default;
};

struct WalkEvent {
  enum class Kind {
    /// A directory whose listing failed.
    Unreadable,
    /// A directory the depth limit kept the walk out of although it holds
    /// at least one entry the walk would have handed over.
    DepthCut,
  };
  Kind kind;
  std::string logical_path;

  bool operator==(const WalkEvent&) const = default;
};

/// Returns true to stop the whole walk at once.
using WalkVisitor = std::function<bool(const WalkEntry&)>;
using WalkEventSink = std::function<void(const WalkEvent&)>;

/// Visits the admitted entries below the start depth-first: within a
/// directory by the bytes of their names, a directory before its contents.
/// Whether the visitor stopped it, or the refusal that ended it
/// (cancellation, too many entries). A directory that cannot be listed is
/// an event, not an error. With `fan_out`, helpers list the directories
/// ahead of the walk; the visitor and the events still see everything on
/// the caller's thread, in the same order.
Expected<bool, ToolRefusal> walk_source(const WalkContext& context, const WalkRequest& request,
                                        const WalkVisitor& visitor, const WalkEventSink& events = {},
                                        async::FanOut* fan_out = nullptr);

/// Every entry of the walk, in visit order.
Expected<std::vector<WalkEntry>, ToolRefusal> walk_collect(const WalkContext& context, const WalkRequest& request);

/// The refusal of a walk or a digest stopped by its run's cancellation.
ToolRefusal cancelled_refusal(const std::string& source_id);

}  // namespace orvel::source_client
