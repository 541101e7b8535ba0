#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/expected.h"

/// The knowledge-base map: a text tree of a source's directories with their
/// file counts and its readable files, that a reviewer reads before its
/// first turn. When the whole tree does not fit its byte budget, the map
/// shows the longest prefix of its lines that leaves room for lines saying
/// what was left out and which listing reveals it. A pure function of its
/// input: nothing is read from disk.
namespace orvel::kb_map {

struct MapEntry {
  /// Relative to the source root, "/"-separated, no leading or trailing "/".
  std::string path;
  /// The file's size; ignored for a directory.
  std::uint64_t bytes = 0;
  bool is_directory = false;

  bool operator==(const MapEntry&) const = default;
};

/// Why entries cannot be rendered, or not within the budget.
class MapRenderError {
 public:
  enum class Kind { BudgetBelowFrame, RootEntry, DuplicateEntry, MissingParent, ByteTotalOverflow };

  static MapRenderError budget_below_frame(std::uint64_t budget, std::uint64_t frame) {
    return MapRenderError(Kind::BudgetBelowFrame, {}, {}, budget, frame);
  }
  static MapRenderError root_entry(std::string path) { return MapRenderError(Kind::RootEntry, std::move(path)); }
  static MapRenderError duplicate_entry(std::string path) {
    return MapRenderError(Kind::DuplicateEntry, std::move(path));
  }
  static MapRenderError missing_parent(std::string file, std::string parent) {
    return MapRenderError(Kind::MissingParent, std::move(file), std::move(parent));
  }
  static MapRenderError byte_total_overflow(std::string file) {
    return MapRenderError(Kind::ByteTotalOverflow, std::move(file));
  }

  Kind kind() const { return kind_; }
  std::string message() const;

  bool operator==(const MapRenderError&) const = default;

 private:
  MapRenderError(Kind kind, std::string path, std::string parent = {}, std::uint64_t budget = 0,
                 std::uint64_t frame = 0)
      : kind_(kind), path_(std::move(path)), parent_(std::move(parent)), budget_(budget), frame_(frame) {}
  Kind kind_;
  std::string path_;
  std::string parent_;
  std::uint64_t budget_;
  std::uint64_t frame_;
};

/// The heading and the guidance paragraph: the bytes of every map besides
/// its totals line and body.
inline constexpr std::uint64_t kFixedMapBytes = 326;

/// The map of `entries` (in any order) in at most `budget` bytes. The
/// smallest budget accepted is the map frame: the fixed text, the totals
/// line and the line announcing every directory as left out.
Expected<std::string, MapRenderError> render_map(const std::vector<MapEntry>& entries, std::uint64_t budget);

}  // namespace orvel::kb_map
