/*
 * Keeps continuation states under random tokens in a bounded, locked deque and looks them up
 * again. Issuing a token evicts from the front, so the oldest go first. Redeeming copies the state
 * and leaves the entry in place, so a token can be redeemed again until it is evicted.
 */
#include "lib/plexa-source-client/tools/continuation.h"

#include <utility>

namespace orvel::source_client {

std::string issue_continuation(ContinuationStore& store, const RandomSource& random, ContinuationState state) {
  // Made before the lock: the random source may block.
  std::string token = random.random_hex(16);
  store.with([&](std::deque<ContinuationEntry>& entries) {
    while (entries.size() >= kMaxContinuations) entries.pop_front();
    entries.push_back({token, std::move(state)});
  });
  return token;
}

std::optional<ContinuationState> redeem_continuation(const ContinuationStore& store, std::string_view token) {
  return store.with([&](const std::deque<ContinuationEntry>& entries) -> std::optional<ContinuationState> {
    // A linear scan over at most kMaxContinuations entries; the state is returned as a copy, since
    // it is read while the lock is held.
    for (const ContinuationEntry& entry : entries)
      if (entry.token == token) return entry.state;
    return std::nullopt;
  });
}

}  // namespace orvel::source_client
