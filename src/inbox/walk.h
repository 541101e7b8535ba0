#pragma once

// What `inbox ls --all` keeps from page to page, so that a walk either
// reaches the end of the inbox or fails: never a silent partial listing.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace orvel {

class InboxWalk {
 public:
  explicit InboxWalk(std::uint32_t max_pages) : max_pages_(max_pages) {}

  /// Counts a checked page and its notifications; fails when one of them
  /// came on an earlier page.
  Status take_ids(const nlohmann::ordered_json& page);
  /// The cursor of the page after `page`, none at the end of the inbox; fails
  /// on a cursor handed out before, or when more pages remain than allowed.
  Result<std::optional<std::string>> next_cursor(const nlohmann::ordered_json& page);

  std::size_t notifications() const { return ids_.size(); }
  std::uint32_t pages() const { return pages_; }
  /// The first page's `total`, when it was a non-negative integer.
  const std::optional<std::uint64_t>& first_total() const { return first_total_; }

  /// "read 3 notifications over 2 pages, to the end of the inbox.", and the
  /// note when the first page's total differs from what was read.
  std::string summary() const;

 private:
  std::uint32_t max_pages_;
  std::uint32_t pages_ = 0;
  std::optional<std::uint64_t> first_total_;
  std::unordered_set<std::string> ids_;
  std::unordered_set<std::string> cursors_;
};

}  // namespace orvel
