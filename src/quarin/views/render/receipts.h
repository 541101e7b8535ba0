#pragma once

// The short receipts that the board verbs which change a thread print
// instead of the whole thread: each reads the board's reply by key (a missing
// or mistyped value counts as the empty text) and appends its lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// "created {id}  {title} (on loose ends until it is settled)".
void render_created_receipt(std::string& out, const Json& reply);

/// "{id} → {state · stage}", then what it waits on, the note and the next
/// stage. A person blocker without kind or name fails and prints nothing.
Status render_state_receipt(std::string& out, const Json& reply);

/// "{id}  {n}. [x] {label}", or "{id}  acceptance item {n} is done|open"
/// when the reply has no label for the item.
void render_check_receipt(std::string& out, const Json& reply, std::uint64_t n, bool done);

/// The first suggestion of `key` ("effort" or "parent") as "effort 3 by …";
/// none when the first of that kind carries no usable value.
std::optional<std::string> suggestion_text(const Json& suggestions, std::string_view key);

/// One line per key sent, in the order given.
void render_suggest_receipt(std::string& out, const Json& reply, const std::vector<std::string_view>& sent);

/// What the thread is left with: settled, or the part still missing.
void render_settle_receipt(std::string& out, const Json& reply, bool undo);

/// "{id} {kind} {other}", with the other thread's title and state when the
/// reply lists the edge.
void render_relate_receipt(std::string& out, const Json& reply, std::string_view kind, std::string_view other);

/// "{id} has no {kind} edge to {other}".
void render_unrelate_receipt(std::string& out, const Json& reply, std::string_view kind, std::string_view other);

/// The header "{id} → rank {rank} of {count} in {lane}", then the lane's
/// threads with their positions, the ranked one marked by an arrow.
void render_rank_receipt(std::string& out, const Json& reply, const Json& lane_listing, std::string_view lane);

/// The claimed thread in three lines: id and title, its standing, its goal.
void render_pull_receipt(std::string& out, const Json& reply);

/// "capsule recorded; {id}  ·  state {state}  ·  carried by {owner}", then
/// the stage and the next stage when the thread has them.
void render_capsule_receipt(std::string& out, const Json& reply);

}  // namespace orvel::quarin
