/*
 * Renders a byte-budgeted text map of a directory tree from flat path entries. render_map first
 * rejects the root or an empty path, a path repeated across files and directories, a file with an
 * unlisted parent, and an overflowing byte total. It then counts files per directory and builds
 * one line per directory (the root first, then sorted) and one per file (sorted). When every line
 * fits after the heading and totals, all are emitted; otherwise elided_body keeps the longest
 * prefix whose elision lines still fit.
 */
#include "lib/plexa-kb-map/render_map.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>

#include "lib/plexa-kb-map/reserve.h"

namespace orvel::kb_map {

namespace {

constexpr std::string_view kHeading = "## Knowledge base map\n";
constexpr std::string_view kGuidance =
    "\n"
    "This map is complete for what it shows, so do not re-derive it with source.list.\n"
    "Go straight to source.search and source.read, and use source.list only for a subtree this map marks as "
    "elided.\n"
    "Non-text attachments are not listed here. Use source.list to see them (it returns them marked "
    "readable:false).\n";
// The sum is checked at compile time, so editing either text without updating kFixedMapBytes
// breaks the build.
static_assert(kHeading.size() + kGuidance.size() == kFixedMapBytes);

std::string_view parent_of(std::string_view file) {
  const auto slash = file.rfind('/');
  // A file without a slash belongs to the root, whose count is keyed by kRootKey.
  return slash == std::string_view::npos ? kRootKey : file.substr(0, slash);
}

/// One body line, formatted once; for a directory line its path and file
/// count, for a file line its parent.
struct BodyLine {
  std::string text;
  std::string_view directory;
  std::uint64_t files = 0;
  bool is_directory = false;
};

std::string directory_line(std::string_view directory, std::uint64_t files) {
  std::string line(directory);
  if (directory != kRootKey) line += '/';
  line += "  (" + std::to_string(files) + " files)\n";
  return line;
}

/// The shown prefix of `lines` and the elision lines after it, within
/// `space` bytes: each line is shown only if the elision lines that would
/// follow it still fit, and the first line that does not fit ends the body.
std::string elided_body(const std::vector<BodyLine>& lines, std::uint64_t directories, std::uint64_t space) {
  std::string body;
  std::uint64_t used = 0;
  std::uint64_t hidden = directories;
  // Starts at the cost of announcing every directory as hidden, the same line the frame reserves.
  std::uint64_t reserve = directories_elision_line(hidden).size();
  PendingFiles pending;
  for (const BodyLine& line : lines) {
    const std::uint64_t next = line.is_directory ? elision_line_cost(hidden, reserve, line.directory, line.files)
                                                 : reserve_map_budget(pending, reserve, line.directory);
    // A line is shown only if its text plus the elision cost left after it still fits; the first
    // misfit ends the body even when later lines are shorter.
    if (used + line.text.size() + next > space) break;
    body += line.text;
    used += line.text.size();
    // The next line's cost is computed from the reserve left after this one.
    reserve = next;
    if (line.is_directory) {
      --hidden;
      if (line.files > 0) pending.emplace(std::string(line.directory), line.files);
    } else {
      auto it = pending.find(line.directory);
      // Every directory line precedes every file line and the loop stops at the first misfit, so a
      // shown file's parent was shown with a nonzero count and is still pending.
      if (--it->second == 0) pending.erase(it);
    }
  }
  // Whatever was not reached is announced: the number of directory lines not shown, then, for each
  // pending directory, its files not shown.
  if (hidden > 0) body += directories_elision_line(hidden);
  for (const auto& [directory, count] : pending) body += files_elision_line(directory, count);
  return body;
}

}  // namespace

std::string MapRenderError::message() const {
  switch (kind_) {
    case Kind::BudgetBelowFrame:
      return "budget " + std::to_string(budget_) + " is smaller than the " + std::to_string(frame_) +
             "-byte map frame";
    case Kind::RootEntry:
      return "map entry " + path_ + " names the package root, which the renderer adds itself";
    case Kind::DuplicateEntry:
      return "map entry " + path_ + " appears more than once";
    case Kind::MissingParent:
      return "map file " + path_ + " has no directory entry for its parent " + parent_;
    case Kind::ByteTotalOverflow:
      return "map byte total overflows u64 at file " + path_;
  }
  return {};
}

Expected<std::string, MapRenderError> render_map(const std::vector<MapEntry>& entries, std::uint64_t budget) {
  std::vector<const MapEntry*> directories;
  std::vector<const MapEntry*> files;
  for (const MapEntry& entry : entries) {
    // An empty path is rejected as the root too.
    if (entry.path.empty() || entry.path == kRootKey) return MapRenderError::root_entry(entry.path);
    (entry.is_directory ? directories : files).push_back(&entry);
  }
  const auto by_path = [](const MapEntry* a, const MapEntry* b) { return a->path < b->path; };
  std::sort(directories.begin(), directories.end(), by_path);
  std::sort(files.begin(), files.end(), by_path);

  // A file and a directory of one path count as a duplicate too.
  std::vector<const MapEntry*> all;
  all.reserve(entries.size());
  // Merging the two sorted lists keeps path order, so a repeated path, whether a file or a
  // directory, sits next to its twin.
  std::merge(directories.begin(), directories.end(), files.begin(), files.end(), std::back_inserter(all), by_path);
  const auto same_path = [](const MapEntry* a, const MapEntry* b) { return a->path == b->path; };
  if (auto twin = std::adjacent_find(all.begin(), all.end(), same_path); twin != all.end())
    return MapRenderError::duplicate_entry((*twin)->path);

  std::map<std::string_view, std::uint64_t, std::less<>> file_counts;
  // The root gets a count although no entry names it, and every directory is seeded before any
  // file is counted, so the order of the entries does not matter.
  file_counts.emplace(kRootKey, 0);
  for (const MapEntry* directory : directories) file_counts.emplace(directory->path, 0);
  std::uint64_t total_bytes = 0;
  for (const MapEntry& entry : entries) {
    if (entry.is_directory) continue;
    const std::string_view parent = parent_of(entry.path);
    auto count = file_counts.find(parent);
    if (count == file_counts.end()) return MapRenderError::missing_parent(entry.path, std::string(parent));
    ++count->second;
    // The check comes before the addition, so total_bytes never wraps.
    if (entry.bytes > std::numeric_limits<std::uint64_t>::max() - total_bytes)
      return MapRenderError::byte_total_overflow(entry.path);
    total_bytes += entry.bytes;
  }

  // The root counts as a directory.
  const std::uint64_t directory_count = directories.size() + 1;
  const std::string totals = std::to_string(files.size()) + " readable text files, " +
                             std::to_string(directory_count) + " directories, " + std::to_string(total_bytes) +
                             " bytes.\n\n";
  // The smallest possible map is the fixed text, the totals and the line hiding all directories,
  // with no body line shown.
  const std::uint64_t frame = kFixedMapBytes + totals.size() + directories_elision_line(directory_count).size();
  if (budget < frame) return MapRenderError::budget_below_frame(budget, frame);

  std::vector<BodyLine> lines;
  lines.reserve(directory_count + files.size());
  std::uint64_t all_lines = 0;
  auto add = [&](BodyLine line) {
    all_lines += line.text.size();
    lines.push_back(std::move(line));
  };
  add({directory_line(kRootKey, file_counts.at(kRootKey)), kRootKey, file_counts.at(kRootKey), true});
  for (const MapEntry* directory : directories) {
    const std::uint64_t count = file_counts.at(directory->path);
    add({directory_line(directory->path, count), directory->path, count, true});
  }
  for (const MapEntry* file : files) add({"  " + file->path + "\n", parent_of(file->path), 0, false});

  // This cannot underflow, because budget is at least frame, which includes these bytes.
  const std::uint64_t space = budget - kFixedMapBytes - totals.size();
  std::string map;
  map.reserve(static_cast<std::size_t>(std::min(budget, kFixedMapBytes + totals.size() + all_lines)));
  map += kHeading;
  map += totals;
  // When the whole body fits, it is emitted whole and no elision bookkeeping runs.
  if (all_lines <= space) {
    for (const BodyLine& line : lines) map += line.text;
  } else {
    map += elided_body(lines, directory_count, space);
  }
  map += kGuidance;
  return map;
}

}  // namespace orvel::kb_map
