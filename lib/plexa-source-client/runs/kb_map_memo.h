#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/watch.h"
#include "lib/plexa-source-client/runs/run_state.h"
#include "lib/plexa-source-client/tools/kb_map_collect.h"

/// The knowledge-base maps of one connection, each built once: jobs that
/// want the map of the same revision under the same policy wait for the one
/// build instead of walking the tree again, and later jobs take its outcome,
/// refusals included, for as long as the connection lasts.
namespace orvel::source_client {

struct WorkerPool;

/// Two jobs share a map exactly when all three are equal byte for byte.
struct KbMapKey {
  std::string source_id;
  std::string revision_id;
  std::string policy_hash;

  bool operator==(const KbMapKey&) const = default;
};

struct KbMapKeyHash {
  std::size_t operator()(const KbMapKey& key) const;
};

/// The outcome of a build once it is settled; nothing before.
using KbMapWatch = async::WatchReceiver<std::optional<KbMapOutcome>>;

/// The connection's table of map builds: a settled outcome, or the watch of
/// the build in progress. Its lock is never held during a walk.
struct KbMapMemo {
  std::mutex mutex;
  std::unordered_map<KbMapKey, std::variant<KbMapOutcome, KbMapWatch>, KbMapKeyHash> slots;
};

/// The one job's handle of a build it must make. Dropping it unsettled
/// abandons the build: before its task started, the slot goes (waiting jobs
/// look the key up again); after, the pool error becomes the key's outcome.
class KbMapBuild {
 public:
  KbMapBuild(KbMapKey key, std::shared_ptr<KbMapMemo> memo, async::WatchSender<std::optional<KbMapOutcome>> sender);
  KbMapBuild(KbMapBuild&& other) noexcept;
  KbMapBuild& operator=(KbMapBuild&& other) noexcept;
  ~KbMapBuild();

  const KbMapKey& key() const { return key_; }
  /// Called by the build's task when it begins to run.
  void mark_started() { started_ = true; }

 private:
  friend void settle_kb_map_entry(KbMapBuild& build, const KbMapOutcome& outcome);
  friend void abandon_kb_map_build(KbMapBuild& build);
  KbMapKey key_;
  std::shared_ptr<KbMapMemo> memo_;
  std::optional<async::WatchSender<std::optional<KbMapOutcome>>> sender_;
  bool started_ = false;
};

struct KbMapReady {
  KbMapOutcome outcome;
};
struct KbMapWait {
  KbMapWatch watch;
};
using KbMapBegin = std::variant<KbMapReady, KbMapWait, KbMapBuild>;

KbMapKey kb_map_build_input(const GrantedSource& source);

/// The settled outcome, the watch of a build another job started, or the
/// handle of a new build that this job makes.
KbMapBegin begin_kb_map(const std::shared_ptr<KbMapMemo>& memo, const KbMapKey& key);

/// What the build of `source` reads.
KbMapCollectRequest kb_map_collect_request(const GrantedSource& source);

/// Stores `outcome` as the key's and then wakes the waiting jobs with it;
/// a second call on the same handle does nothing.
void settle_kb_map_entry(KbMapBuild& build, const KbMapOutcome& outcome);

/// What dropping an unsettled handle does.
void abandon_kb_map_build(KbMapBuild& build);

/// The map entries of `source` for a job: the memo's outcome, the outcome
/// of the build another job started, or that of this job's own build, run
/// on a lane of the pool like the grant check.
boost::asio::awaitable<KbMapOutcome> kb_map_entries(std::shared_ptr<WorkerPool> pool, const GrantedSource& source);

}  // namespace orvel::source_client
