#pragma once

// One page of the notification inbox as the auth host answers it: its shape
// check, its table and its footer. Free of the client so that it can be
// fuzzed alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

using InboxRow = std::vector<std::string>;

/// Refuses a page this program cannot read, before anything of it is shown:
/// `notifications` must be a list of objects, each with a non-empty string
/// `id` that no other of the page has, and `next_cursor` must be present and
/// null or a non-empty token. The totals are not checked.
Status parse_inbox_page(const nlohmann::ordered_json& page);

/// The six cells ID, STATE, TYPE, SUBJECT, BRANCH, CREATED of one
/// notification; a member that is missing or of another form shows "-".
InboxRow inbox_rows(const nlohmann::ordered_json& notification);

/// One row per element of `notifications`; none when it is not a list.
std::vector<InboxRow> inbox_page_table(const nlohmann::ordered_json& page);

/// The page's table (or "no notifications on this page.") and its footer,
/// "2 shown · 57 total · 3 unread · next: --cursor c2".
Status print_inbox_page(Output& out, const std::vector<InboxRow>& rows,
                        const nlohmann::ordered_json& page);

/// The rows of a whole walk in one table, or "the inbox is empty.".
Status print_inbox_all(Output& out, const std::vector<InboxRow>& rows);

}  // namespace orvel
