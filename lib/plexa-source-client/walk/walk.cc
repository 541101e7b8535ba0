#include "lib/plexa-source-client/walk/walk.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/walk/gitignore.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;

// A `.gitignore` longer than this is read up to here.
constexpr std::uint64_t kMaxGitignoreBytes = 1 << 20;

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

std::string_view name_of(const DirEntry& entry) { return entry.name; }
std::string_view name_of(std::string_view name) { return name; }

/// A directory's entries sorted by name, and the matcher of its
/// `.gitignore` (looked for only when the listing names one), fetched
/// together so that a helper can fetch both ahead of the walk.
struct Listing {
  Result<std::vector<DirEntry>> entries;
  std::optional<GitignoreMatcher> gitignore;
};

Listing fetch_listing(const WalkContext& context, const HeldRoot& root, ListingDetail detail,
                      const std::string& logical) {
  Listing listing{root.read_dir(logical, detail), std::nullopt};
  if (!listing.entries) return listing;
  std::vector<DirEntry>& entries = *listing.entries;
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const bool named = std::binary_search(entries.begin(), entries.end(), std::string_view(".gitignore"),
                                        [](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
  if (!context.policy.respect_gitignore || !named) return listing;
  auto reader = root.open_read(child_path(logical, ".gitignore"));
  // Listed without its rules, the directory would show what they hide.
  if (!reader) {
    if (is_shortage(reader.error())) listing.entries = std::move(reader).error();
    return listing;
  }
  auto read = read_up_to(**reader, kMaxGitignoreBytes);
  if (!read && is_shortage(read.error())) listing.entries = std::move(read).error();
  if (!read || !is_valid_utf8(read->bytes)) return listing;
  auto matcher = GitignoreMatcher::build(read->bytes);
  if (matcher) listing.gitignore = std::move(*matcher);
  return listing;
}

/// A listing a helper may fetch before the walk gets to its directory. The
/// task that fetches it shares it, so a walk that ends first leaves it
/// behind safely.
struct ListingAhead {
  async::WorkClaim claim;
  std::optional<Listing> listing;
  /// What the fetch threw (a substitute file system may throw), for the
  /// walk to rethrow.
  std::exception_ptr failure;

  void fetch_with(const std::function<Listing()>& fetch) {
    try {
      listing = fetch();
    } catch (...) {
      failure = std::current_exception();
    }
    claim.finish();
  }
};

/// The listings fetched ahead for the subdirectories of one directory, by
/// entry index. Whatever no helper has started when the directory is left
/// is never started; whatever is running is waited for, since it reads the
/// walk's context.
class ListingsAhead {
 public:
  explicit ListingsAhead(std::size_t n) : slots_(n) {}
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;
  ~ListingsAhead() {
    for (auto& slot : slots_)
      if (slot) slot->claim.run_or_wait([] {});
  }
  void set(std::size_t i, std::shared_ptr<ListingAhead> slot) { slots_[i] = std::move(slot); }
  /// Null when nothing was fetched ahead for entry `i`.
  ListingAhead* at(std::size_t i) const { return i < slots_.size() ? slots_[i].get() : nullptr; }

 private:
  std::vector<std::shared_ptr<ListingAhead>> slots_;
};

/// One call's state: the `.gitignore` matchers of the directories it is in
/// and the examined-entries count.
class Walker {
 public:
  Walker(const WalkContext& context, const WalkRequest& request, const WalkVisitor& visitor,
         const WalkEventSink& events, async::FanOut* fan_out)
      : context_(context),
        request_(request),
        visitor_(visitor),
        events_(events),
        fan_out_(fan_out != nullptr && fan_out->lanes() > 1 ? fan_out : nullptr),
        root_(context) {}

  Expected<bool, ToolRefusal> walk_directory(const std::string& logical, const std::filesystem::path& disk,
                                             std::uint32_t depth, ListingAhead* ahead = nullptr) {
    Listing listing = take_listing(logical, ahead);
    if (!listing.entries) {
      // A directory left out for want of a descriptor would make the
      // walk's answer smaller than the folder is.
      if (is_shortage(listing.entries.error())) {
        return make_refusal(SourceErrorCodeV1::source_unavailable,
                            "the folder could not be read: " + reason_of(listing.entries.error()),
                            context_.source_id, std::nullopt, std::nullopt);
      }
      if (events_) events_({WalkEvent::Kind::Unreadable, logical});
      return false;
    }
    const bool pushed = listing.gitignore.has_value();
    if (pushed) gitignore_.push(logical, std::move(*listing.gitignore));
    auto result = visit(logical, disk, depth, *listing.entries);
    if (pushed) gitignore_.pop();
    return result;
  }

 private:
  Listing take_listing(const std::string& logical, ListingAhead* ahead) {
    if (ahead == nullptr) return fetch(logical);
    if (ahead->claim.try_claim()) {
      ahead->fetch_with([&] { return fetch(logical); });
    } else {
      fan_out_->wait_helping(ahead->claim);
    }
    if (ahead->failure) std::rethrow_exception(ahead->failure);
    return std::move(*ahead->listing);
  }

  Listing fetch(const std::string& logical) {
    Listing listing = fetch_listing(context_, *root_, request_.detail, logical);
    if (listing.entries) fetched_ += listing.entries->size();
    return listing;
  }

  /// Hands the subdirectories the walk will enter to the helpers, in walk
  /// order, while what was fetched stays within the entries the walk may
  /// examine: a walk cut short by its bound fetches little past the cut.
  void fetch_ahead(const std::string& logical, const std::vector<DirEntry>& entries, ListingsAhead& ahead) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (fetched_.load(std::memory_order_relaxed) > context_.max_entries) return;
      const DirEntry& entry = entries[i];
      if (entry.metadata.kind != FileKind::Directory) continue;
      std::string child = child_path(logical, entry.name);
      if (!directory_enterable(child)) continue;
      auto slot = std::make_shared<ListingAhead>();
      ahead.set(i, slot);
      fan_out_->post([this, slot, child = std::move(child)](std::size_t) {
        if (slot->claim.try_claim()) slot->fetch_with([&] { return fetch(child); });
      });
    }
  }

  Expected<bool, ToolRefusal> visit(const std::string& logical, const std::filesystem::path& disk,
                                    std::uint32_t depth, const std::vector<DirEntry>& entries) {
    ListingsAhead ahead(fan_out_ != nullptr && depth >= 2 ? entries.size() : 0);
    if (fan_out_ != nullptr && depth >= 2) fetch_ahead(logical, entries, ahead);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const DirEntry& entry = entries[i];
      ++examined_;
      if (examined_ % 64 == 0 && context_.cancelled && context_.cancelled()) {
        return cancelled_refusal(context_.source_id);
      }
      if (examined_ > context_.max_entries) {
        return make_refusal(SourceErrorCodeV1::source_budget_exhausted,
                            "this call would examine more than " + std::to_string(context_.max_entries) +
                                " entries; narrow the prefix, the depth, or the path filter",
                            context_.source_id, std::nullopt, std::nullopt);
      }
      const std::string child = child_path(logical, entry.name);
      const FileKind kind = entry.metadata.kind;
      if (kind == FileKind::File) {
        if (file_visible(child) && visitor_({child, disk / entry.name, entry.metadata.len, FileKind::File})) {
          return true;
        }
      } else if (kind == FileKind::Directory && directory_enterable(child)) {
        const std::filesystem::path child_disk = disk / entry.name;
        if (request_.include_directories && passes_file_rule(child) &&
            visitor_({child, child_disk, 0, FileKind::Directory})) {
          return true;
        }
        if (depth >= 2) {
          auto below = walk_directory(child, child_disk, depth - 1, ahead.at(i));
          if (!below.ok() || *below) return below;
        } else if (events_) {
          look_past_depth(child);
        }
      }
      // Links and special files are never visited, whatever they point at.
    }
    return false;
  }

  bool passes_file_rule(const std::string& logical) const { return file_admitted(context_.policy, logical); }

  bool file_visible(const std::string& logical) const {
    return passes_file_rule(logical) && !gitignore_.ignored(logical, false);
  }

  bool directory_enterable(const std::string& logical) const {
    return admit_directory(context_.policy, logical) && !gitignore_.ignored(logical, true);
  }

  /// A directory at the depth limit is listed once, uncounted, to tell the
  /// caller whether the limit hid something it would have been shown.
  void look_past_depth(const std::string& logical) {
    Listing listing = fetch_listing(context_, *root_, request_.detail, logical);
    if (!listing.entries) {
      events_({WalkEvent::Kind::Unreadable, logical});
      return;
    }
    const bool pushed = listing.gitignore.has_value();
    if (pushed) gitignore_.push(logical, std::move(*listing.gitignore));
    const bool hides_something = std::any_of(listing.entries->begin(), listing.entries->end(), [&](const DirEntry& entry) {
      const std::string child = child_path(logical, entry.name);
      if (entry.metadata.kind == FileKind::File) return file_visible(child);
      return entry.metadata.kind == FileKind::Directory && request_.include_directories &&
             directory_enterable(child) && passes_file_rule(child);
    });
    if (pushed) gitignore_.pop();
    if (hides_something) events_({WalkEvent::Kind::DepthCut, logical});
  }

  const WalkContext& context_;
  const WalkRequest& request_;
  const WalkVisitor& visitor_;
  const WalkEventSink& events_;
  async::FanOut* fan_out_;
  /// Every listing of the walk, by the walk or its helpers, goes through it.
  RootInUse root_;
  GitignoreStack gitignore_;
  std::uint64_t examined_ = 0;
  /// Entries listed so far, by the walk and its helpers.
  std::atomic<std::uint64_t> fetched_{0};
};

}  // namespace

ToolRefusal cancelled_refusal(const std::string& source_id) {
  return make_refusal(SourceErrorCodeV1::source_client_disconnected, "this run was cancelled", source_id,
                      std::nullopt, std::nullopt);
}

Expected<bool, ToolRefusal> walk_source(const WalkContext& context, const WalkRequest& request,
                                        const WalkVisitor& visitor, const WalkEventSink& events,
                                        async::FanOut* fan_out) {
  Walker walker(context, request, visitor, events, fan_out);
  return walker.walk_directory(request.start.target_logical_path, request.start.path, request.depth);
}

Expected<std::vector<WalkEntry>, ToolRefusal> walk_collect(const WalkContext& context, const WalkRequest& request) {
  std::vector<WalkEntry> entries;
  auto walked = walk_source(context, request, [&](const WalkEntry& entry) {
    entries.push_back(entry);
    return false;
  });
  if (!walked.ok()) return std::move(walked).error();
  return entries;
}

}  // namespace orvel::source_client
