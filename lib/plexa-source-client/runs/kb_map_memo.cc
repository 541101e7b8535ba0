#include "lib/plexa-source-client/runs/kb_map_memo.h"

#include <functional>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/plexa-source-client/runs/worker_pool.h"

namespace orvel::source_client {

namespace asio = boost::asio;

std::size_t KbMapKeyHash::operator()(const KbMapKey& key) const {
  const std::hash<std::string> hash;
  std::size_t h = hash(key.source_id);
  h = h * 31 + hash(key.revision_id);
  return h * 31 + hash(key.policy_hash);
}

KbMapBuild::KbMapBuild(KbMapKey key, std::shared_ptr<KbMapMemo> memo,
                       async::WatchSender<std::optional<KbMapOutcome>> sender)
    : key_(std::move(key)), memo_(std::move(memo)), sender_(std::move(sender)) {}

KbMapBuild::KbMapBuild(KbMapBuild&& other) noexcept
    : key_(std::move(other.key_)),
      memo_(std::move(other.memo_)),
      sender_(std::exchange(other.sender_, std::nullopt)),
      started_(other.started_) {}

KbMapBuild& KbMapBuild::operator=(KbMapBuild&& other) noexcept {
  if (this != &other) {
    abandon_kb_map_build(*this);
    key_ = std::move(other.key_);
    memo_ = std::move(other.memo_);
    sender_ = std::exchange(other.sender_, std::nullopt);
    started_ = other.started_;
  }
  return *this;
}

KbMapBuild::~KbMapBuild() { abandon_kb_map_build(*this); }

KbMapKey kb_map_build_input(const GrantedSource& source) {
  return {source.source_id, source.revision_id, source.policy.policy_hash};
}

KbMapBegin begin_kb_map(const std::shared_ptr<KbMapMemo>& memo, const KbMapKey& key) {
  std::lock_guard lock(memo->mutex);
  if (auto it = memo->slots.find(key); it != memo->slots.end()) {
    if (const auto* ready = std::get_if<KbMapOutcome>(&it->second)) return KbMapReady{*ready};
    return KbMapWait{std::get<KbMapWatch>(it->second)};
  }
  auto [sender, receiver] = async::watch_cell<std::optional<KbMapOutcome>>(std::nullopt);
  memo->slots.emplace(key, std::move(receiver));
  return KbMapBuild(key, memo, std::move(sender));
}

KbMapCollectRequest kb_map_collect_request(const GrantedSource& source) {
  // The pinned repository is opened by the build itself, on its blocking
  // thread: opening reads the disk, and each thread reads through a handle
  // of its own.
  return {source.source_id, source.policy, source.root, source.pin, source.held_root};
}

void settle_kb_map_entry(KbMapBuild& build, const KbMapOutcome& outcome) {
  if (!build.sender_) return;
  async::WatchSender<std::optional<KbMapOutcome>> sender = std::move(*build.sender_);
  build.sender_.reset();
  // Stored before it is published, so that a job that looks the key up after
  // the wake-up finds it settled.
  std::variant<KbMapOutcome, KbMapWatch> slot = outcome;
  {
    std::lock_guard lock(build.memo_->mutex);
    auto [it, inserted] = build.memo_->slots.try_emplace(build.key_, outcome);
    if (!inserted) std::swap(it->second, slot);  // the pending receiver goes outside the lock
  }
  sender.send(outcome);
}

void abandon_kb_map_build(KbMapBuild& build) {
  if (!build.sender_) return;
  if (build.started_) {
    settle_kb_map_entry(build, kb_map_pool_error(build.key_.source_id));
    return;
  }
  std::optional<std::variant<KbMapOutcome, KbMapWatch>> removed;  // let go of outside the lock
  {
    std::lock_guard lock(build.memo_->mutex);
    if (auto it = build.memo_->slots.find(build.key_); it != build.memo_->slots.end()) {
      removed = std::move(it->second);
      build.memo_->slots.erase(it);
    }
  }
  // Closing the watch without an outcome sends its waiters back to the memo.
  build.sender_.reset();
}

namespace {

// The outcome the watch settles with, or nothing when its build was
// abandoned before it started.
asio::awaitable<std::optional<KbMapOutcome>> settled(KbMapWatch watch) {
  for (;;) {
    const bool open = co_await watch.changed();
    std::optional<KbMapOutcome> outcome = watch.current();
    if (outcome || !open) co_return outcome;
  }
}

// What one job's wait for a map owns, in one piece.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct KbMapJob {
  std::shared_ptr<WorkerPool> pool;
  KbMapKey key;
  KbMapCollectRequest request;
  KbMapBegin begun;
};

asio::awaitable<KbMapOutcome> build_on_lane(std::unique_ptr<KbMapJob> job) {
  const std::string source_id = job->request.source_id;
  const std::shared_ptr<WorkerPool> pool = job->pool;
  auto work = [job = std::move(job)]() mutable {
    // Taken into the task's own frame: a failure that unwinds it settles
    // the memo with the pool error before the job hears of it.
    KbMapBuild running = std::get<KbMapBuild>(std::move(job->begun));
    running.mark_started();
    const WorkerPool& pool = *job->pool;
    KbMapOutcome outcome = collect_kb_map(job->request, *pool.ports.file_system, pool.max_readable_file_bytes);
    settle_kb_map_entry(running, outcome);
    return outcome;
  };
  // A closed gate drops the build before it started: its slot goes.
  std::optional<KbMapOutcome> built = co_await run_on_new_lane(*pool, std::move(work));
  if (!built) co_return KbMapOutcome(kb_map_pool_error(source_id));
  co_return std::move(*built);
}

asio::awaitable<KbMapOutcome> obtain(std::unique_ptr<KbMapJob> job) {
  for (;;) {
    if (std::holds_alternative<KbMapBuild>(job->begun)) co_return co_await build_on_lane(std::move(job));
    std::optional<KbMapOutcome> outcome = co_await settled(std::get<KbMapWait>(job->begun).watch);
    if (outcome) co_return std::move(*outcome);
    job->begun = begin_kb_map(job->pool->kb_maps, job->key);
    if (auto* ready = std::get_if<KbMapReady>(&job->begun)) co_return std::move(ready->outcome);
  }
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
asio::awaitable<KbMapOutcome> kb_map_entries(std::shared_ptr<WorkerPool> pool, const GrantedSource& source) {
  KbMapKey key = kb_map_build_input(source);
  KbMapBegin begun = begin_kb_map(pool->kb_maps, key);
  if (auto* ready = std::get_if<KbMapReady>(&begun)) return async::ready(std::move(ready->outcome));
  KbMapCollectRequest request = kb_map_collect_request(source);
  return obtain(std::make_unique<KbMapJob>(
      KbMapJob{std::move(pool), std::move(key), std::move(request), std::move(begun)}));
}

}  // namespace orvel::source_client
