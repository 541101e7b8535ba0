/*
 * Answers a links query for one note: outgoing links come from parsing the note's own text and
 * resolving each target within the admitted scope, incoming ones from walking the revision and
 * reading every other ".md" file, matching each of its links by note_link_key against the note's
 * path. Both directions add SourceLinkV1 records to one vector, which is then stripped of paths
 * the protocol cannot carry, sorted by path and line, deduplicated and cut to the limit.
 */
#include "lib/plexa-source-client/tools/obsidian_links.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/markdown_outline.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

/// A note's text from a read confined below the root, as every read of a
/// working tree is; nothing for anything but UTF-8 text within the bound.
std::optional<std::string> read_note_text(std::optional<LimitedRead> read) {
  // A truncated read gives nothing, so a note over the bound is skipped rather than parsed in
  // part.
  if (!read || read->truncated) return std::nullopt;
  auto decoded = decode_text(std::move(read->bytes));
  if (auto* file = std::get_if<TextFile>(&decoded)) return std::move(file->text);
  return std::nullopt;
}

// With a block id asked for, only a link whose fragment is exactly '^' plus that id passes: id
// "abc" needs fragment "^abc".
bool passes_block_filter(const std::optional<std::string>& block_id, const WikiLink& link) {
  if (!block_id) return true;
  return link.fragment && link.fragment->size() == block_id->size() + 1 && link.fragment->starts_with('^') &&
         std::string_view(*link.fragment).substr(1) == *block_id;
}

SourceLinkV1 note_link_record(const WikiLink& link, std::string logical_path, SourceLinkKindV1 kind) {
  SourceLinkV1 record;
  record.logical_path = std::move(logical_path);
  record.kind = kind;
  record.location = SourceLocationV1{link.line, link.line};
  // The block id is set only for a fragment of '^' followed by at least one character.
  if (link.fragment && link.fragment->starts_with('^') && link.fragment->size() > 1)
    record.block_id = link.fragment->substr(1);
  return record;
}

/// The file a link names, by path from the vault's root: first as a note
/// (".md" added), then as written.
std::optional<std::string> resolve_link_target(const ToolCallContext& context, const std::string& target) {
  // "[[Plan]]" resolves to "Plan.md" when that is admitted, and only otherwise to "Plan" itself.
  if (auto note = resolve_admitted_path(context.scope(), target + ".md")) return std::move(note->logical_path);
  if (auto file = resolve_admitted_path(context.scope(), target)) return std::move(file->logical_path);
  return std::nullopt;
}

}  // namespace

// "Notes/Plan.md" gives "plan"; the ".md" test is case-sensitive, so "Plan.MD" gives "plan.md".
std::string note_link_key(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  std::string key(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (key.size() >= 3 && key.ends_with(".md")) key.resize(key.size() - 3);
  return ascii_lower(key);
}

ToolOutcome tool_obsidian_links(const ToolCallContext& context, const ObsidianLinksArgumentsV1& arguments) {
  auto resolved = resolve_admitted_path(context.scope(), arguments.logical_path);
  if (!resolved) return std::move(resolved).error();
  const ResolvedPath& note = *resolved;
  const std::uint32_t limit = std::min(arguments.limit, context.limits.max_results);
  // Any direction other than incoming includes outgoing and any other than outgoing includes
  // incoming, so a third value yields both.
  const bool outgoing = arguments.direction != SourceLinkDirectionV1::incoming;
  const bool incoming = arguments.direction != SourceLinkDirectionV1::outgoing;

  std::vector<SourceLinkV1> records;
  if (outgoing) {
    auto read = read_in_revision(context, note, context.limits.readable_bound);
    // In the outgoing direction a failed or non-text read refuses the whole call.
    if (!read) return revision_read_refusal(context, note, read.error());
    auto text = read_note_text(std::move(read).value());
    if (!text) return read_refusal(context, note, "note could not be read as text");
    for (const WikiLink& link : parse_markdown_outline(*text).links) {
      if (!passes_block_filter(arguments.block_id, link)) continue;
      if (auto target = resolve_link_target(context, link.target))
        records.push_back(note_link_record(link, std::move(*target), SourceLinkKindV1::outgoing));
    }
  }
  if (incoming) {
    // Matching is by key alone, so notes with the same file name in different directories all
    // count as linking here.
    const std::string key = note_link_key(note.logical_path);
    const ResolvedPath root{"", "", context.root};
    std::optional<ToolRefusal> failed;
    // The callback returns true only after it has recorded a refusal in `failed`, which is
    // returned once the walk is done.
    auto walked = walk_in_revision(context, WalkRequest{root, 32, false}, [&](const RevisionEntry& entry) {
      if (entry.logical_path == note.logical_path) return false;
      if (logical_path_extension(entry.logical_path) != "md") return false;
      auto read = read_entry_in_revision(context, entry, context.limits.readable_bound);
      if (!read) {
        // Read errors that do not end the call just skip that note, as do non-text or truncated
        // notes below.
        if (!read_error_ends_call(read.error())) return false;
        failed = revision_read_refusal(context, ResolvedPath{entry.logical_path, entry.logical_path, {}}, read.error());
        return true;
      }
      auto text = read_note_text(std::move(read).value());
      if (!text) return false;
      for (const WikiLink& link : parse_markdown_outline(*text).links) {
        if (passes_block_filter(arguments.block_id, link) && note_link_key(link.target) == key)
          records.push_back(note_link_record(link, entry.logical_path, SourceLinkKindV1::incoming));
      }
      return false;
    });
    if (!walked) return std::move(walked).error();
    if (failed) return std::move(*failed);
  }

  // A path the protocol cannot carry would make the whole result invalid.
  std::erase_if(records, [](const SourceLinkV1& r) { return !validate_logical_path("logical_path", r.logical_path); });
  // Byte order of path, then start line; the stable sort keeps outgoing records ahead of incoming
  // ones with the same path and line.
  std::stable_sort(records.begin(), records.end(), [](const SourceLinkV1& a, const SourceLinkV1& b) {
    if (const int c = a.logical_path.compare(b.logical_path); c != 0) return c < 0;
    return a.location->start_line < b.location->start_line;
  });
  // Only adjacent records with equal path, kind and location collapse, so two links on one line to
  // one target leave one record; block ids are not compared.
  records.erase(std::unique(records.begin(), records.end(),
                            [](const SourceLinkV1& a, const SourceLinkV1& b) {
                              return a.logical_path == b.logical_path && a.kind == b.kind && a.location == b.location;
                            }),
                records.end());
  // The limit cuts after sorting, so the records kept are the first by path.
  if (records.size() > limit) records.resize(limit);

  ToolOutput output;
  output.result = new_tool_result(context, SourceLinksPayloadV1{std::move(records)});
  return output;
}

}  // namespace orvel::source_client
