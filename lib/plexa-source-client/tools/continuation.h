#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/plexa-source-client/ports/random_source.h"
#include "lib/plexa-source-client/tools/locked.h"

namespace orvel::source_client {

/// Where a listing or a search stopped: the last path it returned.
struct CursorState {
  std::string path;
  std::uint32_t line = 0;
  bool operator==(const CursorState&) const = default;
};

/// Where a chunked read of one file goes on.
struct ReadOffsetState {
  std::string path;
  std::uint64_t offset = 0;
  bool operator==(const ReadOffsetState&) const = default;
};

/// Where a history walk that stopped at its step bound goes on: the commit
/// it would have looked at next, for the path it was asked about.
struct HistoryStepState {
  std::string path;
  /// A Git object id.
  std::array<std::uint8_t, 20> commit{};
  bool operator==(const HistoryStepState&) const = default;
};

/// What a truncated result leaves for the call that continues it; each tool
/// decides what a state of another kind, or for another path, means.
using ContinuationState = std::variant<CursorState, ReadOffsetState, HistoryStepState>;

struct ContinuationEntry {
  std::string token;
  ContinuationState state;
};

/// A run's continuation tokens, oldest first. Bounded, so that a run that
/// pages forever holds a fixed amount of memory; the oldest go first.
using ContinuationStore = Locked<std::deque<ContinuationEntry>>;

inline constexpr std::size_t kMaxContinuations = 64;

/// Stores `state` under a new random token (32 lowercase hexadecimal
/// digits) and returns the token.
std::string issue_continuation(ContinuationStore& store, const RandomSource& random, ContinuationState state);

/// The state stored under `token`, which stays redeemable until evicted;
/// nothing for a token this run never issued or has evicted.
std::optional<ContinuationState> redeem_continuation(const ContinuationStore& store, std::string_view token);

}  // namespace orvel::source_client
