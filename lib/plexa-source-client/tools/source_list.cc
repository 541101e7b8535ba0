#include "lib/plexa-source-client/tools/source_list.h"

#include <algorithm>

#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/tools/content.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

/// The smallest paths seen so far after the cursor, at most `limit` of them,
/// as a max-heap by path so that the greatest is the one to drop.
class Page {
 public:
  explicit Page(std::uint32_t limit) : limit_(limit) { heap_.reserve(std::min<std::uint32_t>(limit, 1023) + 1); }

  void offer(SourceEntryV1 entry) {
    if (heap_.size() < limit_) {
      heap_.push_back(std::move(entry));
      std::push_heap(heap_.begin(), heap_.end(), by_path);
      return;
    }
    overflow_ = true;
    if (heap_.empty() || !by_path(entry, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), by_path);
    heap_.back() = std::move(entry);
    std::push_heap(heap_.begin(), heap_.end(), by_path);
  }

  bool overflow() const { return overflow_; }
  std::vector<SourceEntryV1> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), by_path);
    return std::move(heap_);
  }

 private:
  // std::string compares by unsigned bytes (char_traits<char>::compare is
  // memcmp), with a prefix first: the order the pages promise.
  static bool by_path(const SourceEntryV1& a, const SourceEntryV1& b) { return a.logical_path < b.logical_path; }

  std::uint32_t limit_;
  std::vector<SourceEntryV1> heap_;
  bool overflow_ = false;
};

void push_listed_entry(const std::optional<std::string>& cursor, Page& page, const ToolCallContext& context,
                       const RevisionEntry& entry) {
  if (cursor && entry.logical_path <= *cursor) return;
  // A name the protocol cannot carry (a backslash, a drive-like "c:" at the
  // start, an overlong path) would make the whole result invalid on the
  // wire; it is left out as if it were not there.
  if (!validate_logical_path("logical_path", entry.logical_path)) return;
  const bool directory = entry.kind == FileKind::Directory;
  SourceEntryV1 listed;
  listed.logical_path = entry.logical_path;
  listed.kind = directory ? SourceEntryKindV1::directory : SourceEntryKindV1::file;
  listed.byte_size = directory ? 0 : entry.byte_size;
  listed.readable = !directory && entry.byte_size <= context.limits.readable_bound &&
                    !has_extension_in(entry.logical_path, kNonTextExtensions);
  page.offer(std::move(listed));
}

}  // namespace

ToolOutcome tool_source_list(const ToolCallContext& context, const SourceListArgumentsV1& arguments,
                             const std::optional<std::string>& continuation) {
  ResolvedPath start{"", "", context.pin != nullptr ? context.pin->root : context.root};
  if (arguments.prefix) {
    auto resolved = resolve_in_revision(context, *arguments.prefix);
    if (!resolved) return std::move(resolved).error();
    start = std::move(resolved).value();
  }

  std::optional<std::string> cursor;
  if (continuation) {
    // A read offset or an unknown token lists from the start.
    if (auto state = redeem_continuation(context.continuations, *continuation))
      if (auto* at = std::get_if<CursorState>(&*state)) cursor = std::move(at->path);
  }

  Page page(std::min(arguments.limit, context.limits.max_results));
  const WalkRequest request{std::move(start), arguments.depth, true};
  auto walked = walk_in_revision(context, request, [&](const RevisionEntry& entry) {
    push_listed_entry(cursor, page, context, entry);
    return false;  // the page holds the smallest paths only once the walk has seen them all
  });
  if (!walked) return std::move(walked).error();

  const bool overflow = page.overflow();
  std::vector<SourceEntryV1> entries = std::move(page).sorted();
  ToolOutput output;
  std::optional<std::string> last;
  if (overflow && !entries.empty()) last = entries.back().logical_path;
  output.result = new_tool_result(context, SourceEntriesPayloadV1{std::move(entries)});
  if (last) {
    output.result.truncated = true;
    output.result.continuation =
        issue_continuation(context.continuations, context.random_source, CursorState{std::move(*last), 0});
  }
  return output;
}

}  // namespace orvel::source_client
