#pragma once

// The reader of a quorum's server-sent event stream. The service controls
// every byte, so the reading is linear in what arrives: the separator search
// never goes over bytes it has already ruled out, and taken events leave the
// buffer through an offset rather than by moving what follows them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

/// One event of the stream, as its field lines made it.
struct WatchEvent {
  /// The last `id` line's value, when it reads as a signed 64-bit decimal.
  std::optional<std::int64_t> id;
  /// The last `event` line's value; empty when there is none.
  std::string event;
  /// The `data` lines' values joined by LF.
  std::string data;

  bool operator==(const WatchEvent&) const = default;
};

/// The bytes received and not yet taken as events.
class EventBuffer {
 public:
  /// Adds a piece of the body. The bytes of events already taken are
  /// dropped here, once per piece.
  void append(std::string_view bytes);
  /// Bytes of the incomplete event at the end (after every complete event
  /// has been taken, the whole of what is held).
  std::size_t pending() const { return bytes_.size() - start_; }

 private:
  friend std::optional<WatchEvent> find_event_boundary(EventBuffer& buffer);
  std::string bytes_;
  std::size_t start_ = 0;  // the first byte not yet taken
  std::size_t scan_ = 0;   // no separator starts before this, past start_
};

/// The longest incomplete event a stream may hold before the watch gives up.
inline constexpr std::size_t kMaxEventBytes = std::size_t{8} << 20;

/// Takes the next event off the front of `buffer`, skipping blocks that are
/// no event (comments only, `id` lines only); nothing while no complete
/// event is held.
std::optional<WatchEvent> find_event_boundary(EventBuffer& buffer);

}  // namespace orvel
