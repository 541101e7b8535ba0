#include "lib/plexa-source-client/tools/source_search.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <limits>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/search/line_searcher.h"
#include "lib/plexa-source-client/search/search_query.h"
#include "lib/plexa-source-client/tools/content.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

constexpr std::size_t kMaxMatchesPerFile = 20;
constexpr std::size_t kMaxLineBytes = 2048;
constexpr std::size_t kFilesPerTask = 16;
// Most source files end within the first request.
constexpr std::uint64_t kFirstReadBytes = 64 << 10;

struct SearchMatch {
  std::string logical_path;
  std::string text;
  std::string content_hash;
  std::uint32_t line = 0;
};

// Paths by their bytes (std::string compares as memcmp does, a prefix
// first), then lines; the text and the hash never decide between two lines
// of one file, so a hash may be filled in after the match was placed.
bool match_less(const SearchMatch& a, const SearchMatch& b) {
  if (const int c = a.logical_path.compare(b.logical_path); c != 0) return c < 0;
  if (a.line != b.line) return a.line < b.line;
  if (const int c = a.text.compare(b.text); c != 0) return c < 0;
  return a.content_hash < b.content_hash;
}

struct Cursor {
  std::string path;
  std::uint32_t line = 0;
};

/// The smallest matches seen so far, as a max-heap under the match order.
class MatchHeap {
 public:
  explicit MatchHeap(std::uint32_t limit) : limit_(limit) {
    heap_.reserve(std::min<std::size_t>(static_cast<std::size_t>(limit) + 1, 1024));
  }

  bool full() const { return heap_.size() >= limit_; }
  bool dropped() const { return dropped_; }
  const SearchMatch* top() const { return heap_.empty() ? nullptr : &heap_.front(); }

  /// Whether `match` would be kept if offered now, without offering it.
  bool would_keep(const SearchMatch& match) const {
    return !full() || (!heap_.empty() && match_less(match, heap_.front()));
  }

  /// Whether no match of the file at `path` can enter any more: every match
  /// of a file shares its path, and once the page has overflowed a path
  /// after the greatest match held decides the file.
  bool closed_after(std::string_view path) const { return full() && dropped_ && path > heap_.front().logical_path; }

  /// Whether `match` would be kept if offered now; an offer that is not
  /// kept marks the page as short of room all the same.
  bool admits(const SearchMatch& match) {
    if (!full()) return true;
    dropped_ = true;
    return !heap_.empty() && match_less(match, heap_.front());
  }

  void add(SearchMatch match) {
    if (full()) {
      std::pop_heap(heap_.begin(), heap_.end(), match_less);
      heap_.pop_back();
    }
    heap_.push_back(std::move(match));
    std::push_heap(heap_.begin(), heap_.end(), match_less);
  }

  std::vector<SearchMatch> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), match_less);
    return std::move(heap_);
  }

 private:
  std::uint32_t limit_;
  std::vector<SearchMatch> heap_;
  bool dropped_ = false;
};

/// A lane's room for the file it searches. It only grows and is never
/// cleared: only the bytes read into it are ever looked at.
class FileBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  /// At least `size` bytes, the first `keep` of them kept.
  void grow(std::size_t size, std::size_t keep) {
    if (size <= size_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), keep);
    bytes_ = std::move(bigger);
    size_ = size;
  }
  /// A pinned file, read whole by the revision's reader.
  std::string blob;

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

/// What the files of one call share. The walk hands files over on the
/// call's thread; the lanes search them in any order and meet only at the
/// heap, whose result does not depend on the order of the offers.
struct SearchState {
  const ToolCallContext& context;
  /// The working tree's root; null for a pinned commit.
  const HeldRoot* root;
  const SearchQuery& query;
  const std::optional<GlobSet>& path_filter;
  const std::optional<Cursor>& cursor;
  std::uint32_t limit;
  /// Set by the walk's thread only.
  std::optional<ToolRefusal> error;
  std::mutex heap_mu;
  /// The first read the repository failed that fails the call, and its
  /// file; under `heap_mu`.
  std::optional<std::pair<std::string, GitAdapterError>> read_error;
  MatchHeap& heap;
  /// The bytes of the file each lane is searching; their room is kept
  /// from file to file.
  std::vector<FileBuffer> buffers;
};

/// The file's list of matching lines, the first `kMaxMatchesPerFile` only.
bool collect_line_match(std::vector<SearchMatch>& list, const std::string& logical_path, std::uint64_t line,
                        std::string_view bytes) {
  if (list.size() >= kMaxMatchesPerFile) return false;
  while (bytes.ends_with('\n')) bytes.remove_suffix(1);
  while (bytes.ends_with('\r')) bytes.remove_suffix(1);
  SearchMatch match;
  match.logical_path = logical_path;
  // A file's matches are kept only once the whole file has proved UTF-8, so
  // the bytes are the text; the cut keeps whole characters.
  match.text = std::string(utf8_cut(bytes, kMaxLineBytes));
  match.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max()));
  list.push_back(std::move(match));
  return true;
}

bool after_cursor(const std::optional<Cursor>& cursor, const SearchMatch& match) {
  if (!cursor) return true;
  const int c = match.logical_path.compare(cursor->path);
  return c > 0 || (c == 0 && match.line > cursor->line);
}

/// The bytes of a file of the walk, held in `buffer`, or nothing when it
/// cannot be read whole within the readable bound, or the error of the
/// repository that failed its read. A working-tree file is read confined
/// below the root, straight into the lane's buffer and in as few requests
/// as the kernel allows: a search reads every file of a tree,
/// and the general reader's 8 KiB pieces, each copied twice into a fresh
/// string, cost more than the search itself. After the first large file
/// most files take one request and the one that finds their end.
Expected<std::optional<std::string_view>, GitAdapterError> read_searched_file(const ToolCallContext& context,
                                                                              const HeldRoot* root,
                                                                              const RevisionEntry& entry,
                                                                              FileBuffer& buffer) {
  const std::uint64_t bound = context.limits.readable_bound;
  if (root == nullptr || !std::holds_alternative<std::filesystem::path>(entry.location)) {
    auto read = read_entry_in_revision(context, entry, bound);
    if (!read) return std::move(read).error();
    if (!*read || (*read)->truncated) return std::optional<std::string_view>();
    buffer.blob = std::move((*read)->bytes);
    return std::optional<std::string_view>(buffer.blob);
  }
  auto reader = root->open_read(entry.logical_path);
  if (!reader) return std::optional<std::string_view>();
  // Past the bound by its size: left out before a byte is read.
  if (const auto size = (*reader)->size(); size && *size > bound) return std::optional<std::string_view>();
  // One byte past the bound tells a file of exactly the bound from a longer
  // one.
  const std::uint64_t wanted = bound == std::numeric_limits<std::uint64_t>::max() ? bound : bound + 1;
  std::size_t filled = 0;
  auto grow = [&](std::uint64_t size) { buffer.grow(static_cast<std::size_t>(std::min(size, wanted)), filled); };
  grow(std::max<std::uint64_t>(entry.byte_size + 1, kFirstReadBytes));
  while (filled < wanted) {
    if (filled == buffer.size()) grow(2 * filled);
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted)) - filled;
    auto n = (*reader)->read(std::span(buffer.data() + filled, room));
    if (!n) return std::optional<std::string_view>();
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > bound) return std::optional<std::string_view>();
  return std::optional<std::string_view>(std::string_view(buffer.data(), filled));
}

/// Reads and searches one file on `lane`, then offers its matches.
void search_file(SearchState& state, const RevisionEntry& entry, std::size_t lane) {
  const ToolCallContext& context = state.context;
  // A cancelled call's result is its refusal: the files still queued are
  // not read.
  if (context.cancelled && context.cancelled()) return;
  {
    std::lock_guard lock(state.heap_mu);
    if (state.read_error || state.heap.closed_after(entry.logical_path)) return;
  }
  auto read = read_searched_file(context, state.root, entry, state.buffers[lane]);
  if (!read) {
    if (!read_error_ends_call(read.error())) return;
    std::lock_guard lock(state.heap_mu);
    if (!state.read_error) state.read_error.emplace(entry.logical_path, std::move(read).error());
    return;
  }
  if (!*read) return;
  const std::string_view bytes = **read;

  std::vector<SearchMatch> list;
  search_lines(state.query, bytes, [&](std::uint64_t line, std::string_view line_bytes) {
    return collect_line_match(list, entry.logical_path, line, line_bytes);
  });
  std::erase_if(list, [&](const SearchMatch& m) { return !after_cursor(state.cursor, m); });
  if (list.empty()) return;

  // Only now is the file judged as a whole; a file without matches gives
  // nothing either way. The searcher has already refused a zero byte among
  // the first 64 KiB, which covers the binary sniff of a read.
  // What source.read would refuse to hand out: a walk never follows a
  // link, so the path is the file's own.
  if (!is_valid_utf8(bytes) || holds_key_material(entry.logical_path, bytes)) return;

  // The file's first match is its smallest: when even that would not be
  // kept now, no match of the file will be, since the heap only ever takes
  // smaller ones once it is full. The hash is then never needed; otherwise
  // it is taken outside the lock.
  bool wanted = false;
  {
    std::lock_guard lock(state.heap_mu);
    wanted = state.heap.would_keep(list.front());
  }
  const std::string hash = wanted ? content_hash(bytes) : std::string();
  std::lock_guard lock(state.heap_mu);
  for (SearchMatch& match : list) {
    if (!state.heap.admits(match)) continue;
    match.content_hash = hash;
    state.heap.add(std::move(match));
  }
}

/// Hands the files of the walk to the lanes a batch at a time, which keeps
/// the hand-over's cost small beside a file's.
class SearchBatches {
 public:
  SearchBatches(SearchState& state, async::FanOut& fan_out) : state_(state), fan_out_(fan_out) {}

  void add(const RevisionEntry& entry) {
    // A working-tree file is opened by its logical path below the held
    // root: its disk path is not copied along.
    if (std::holds_alternative<std::filesystem::path>(entry.location)) {
      batch_.push_back({entry.logical_path, std::filesystem::path(), entry.byte_size, entry.kind});
    } else {
      batch_.push_back(entry);
    }
    if (batch_.size() == kFilesPerTask) flush();
  }

  void flush() {
    if (batch_.empty()) return;
    fan_out_.post([&state = state_, files = std::exchange(batch_, {})](std::size_t lane) {
      for (const RevisionEntry& file : files) search_file(state, file, lane);
    });
  }

 private:
  SearchState& state_;
  async::FanOut& fan_out_;
  std::vector<RevisionEntry> batch_;
};

/// The walk's visitor for one file, on the call's thread; true stops the
/// walk.
bool visit_file(SearchState& state, SearchBatches& batches, const RevisionEntry& entry) {
  const ToolCallContext& context = state.context;
  if (state.path_filter && !state.path_filter->matches(entry.logical_path)) return false;
  if (context.cancelled && context.cancelled()) {
    state.error = cancelled_refusal(context.source_id);
    return true;
  }
  // Files that cannot change the page are not read: every match of a file
  // shares its path, so a path before the cursor decides the file (as one
  // after the page's greatest match does, once the page has overflowed).
  if (state.limit == 0) return false;
  if (state.cursor && entry.logical_path < state.cursor->path) return false;
  // A name the protocol cannot carry would make the whole result invalid.
  if (!validate_logical_path("logical_path", entry.logical_path)) return false;
  batches.add(entry);
  return false;
}

}  // namespace

ToolOutcome tool_source_search(const ToolCallContext& context, const SourceSearchArgumentsV1& arguments,
                               const std::optional<std::string>& continuation) {
  auto query = SearchQuery::compile(arguments.query);
  if (!query)
    return make_refusal(SourceErrorCodeV1::source_tool_denied, kInvalidQueryMessage, context.source_id,
                        std::nullopt, std::nullopt);
  std::optional<GlobSet> path_filter;
  if (arguments.path_filter) {
    const std::string_view pattern[] = {*arguments.path_filter};
    auto built = GlobSet::build(pattern);
    if (!built)
      return make_refusal(SourceErrorCodeV1::source_tool_denied, "the search path filter is not a valid glob",
                          context.source_id, std::nullopt, std::nullopt);
    path_filter = std::move(built).value();
  }
  std::optional<Cursor> cursor;
  if (continuation) {
    // A read offset, or a token this run does not know, searches from the
    // start.
    if (auto state = redeem_continuation(context.continuations, *continuation))
      if (auto* at = std::get_if<CursorState>(&*state)) cursor = Cursor{std::move(at->path), at->line};
  }

  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {arguments.limit, context.limits.max_results, context.evidence_ids.size()}));
  MatchHeap heap(limit);
  // A pinned commit's blobs are read one after another, each through a
  // handle the pin keeps; only the working tree's files are shared out.
  const std::size_t lanes = context.pin != nullptr ? 1 : context.lanes;
  std::optional<RootInUse> held_root;
  if (context.pin == nullptr) held_root.emplace(context.walk_context());
  SearchState state{context, held_root ? held_root->get() : nullptr, *query, path_filter, cursor, limit, std::nullopt, {}, std::nullopt,
                    heap, std::vector<FileBuffer>(std::max<std::size_t>(lanes, 1))};
  async::FanOut fan_out(lanes);
  SearchBatches batches(state, fan_out);

  const ResolvedPath root{"", "", context.pin != nullptr ? context.pin->root : context.root};
  auto walked = walk_in_revision(
      context, WalkRequest{root, 32, false, ListingDetail::Kinds},
      [&](const RevisionEntry& entry) { return visit_file(state, batches, entry); }, &fan_out);
  batches.flush();
  fan_out.join();
  if (!walked) return std::move(walked).error();
  if (state.error) return std::move(*state.error);
  if (state.read_error) {
    const auto& [logical_path, error] = *state.read_error;
    return revision_read_refusal(context, ResolvedPath{logical_path, logical_path, {}}, error);
  }

  const bool dropped = heap.dropped();
  std::vector<SearchMatch> matches = std::move(heap).sorted();
  ToolOutput output;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const SearchMatch& m = matches[i];
    const ResolvedPath path{m.logical_path, m.logical_path, join_logical_path(context.root, m.logical_path)};
    auto record = make_evidence_record(context, i, path, m.content_hash, m.text, m.line, m.line);
    if (!record) return std::move(record).error();
    output.returned_bytes += record->payload.size();
    output.evidence.push_back(std::move(record).value());
  }
  output.result = new_tool_result(context, SourceMatchesPayloadV1{output.evidence});
  if (dropped && !matches.empty()) {
    output.result.truncated = true;
    output.result.continuation = issue_continuation(context.continuations, context.random_source,
                                                    CursorState{matches.back().logical_path, matches.back().line});
  }
  return output;
}

}  // namespace orvel::source_client
