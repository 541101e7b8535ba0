#pragma once

// What a command declares, beside its words, about the records of a service
// it changes: whether it writes at all, and what the receipt of a write
// states. The runner builds its receipt from the same declaration, and a test
// walks the tree so that no command goes without one.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvel::cli {

/// What a member of a write's reply must hold for its receipt to state it.
/// A null member is a missing one, whatever the type asked for.
enum class MemberType : std::uint8_t {
  /// Any value but null.
  any,
  /// A string holding at least one character.
  text,
  /// A JSON integer (5, never 5.0 or 5e0) that a receipt can print: within
  /// the range of a signed 64-bit number.
  whole_number,
  /// true or false.
  boolean,
  /// An array, empty or not.
  list,
  /// An object.
  object,
};

/// A member of a write's reply that the receipt states: its path in the
/// reply's object, keys joined by "." ("effort.confirmed"), and its type.
struct StatedMember {
  std::string_view path;
  MemberType type = MemberType::any;
};

/// What a command's run changes of what a service holds, and how it tells it.
struct Receipt {
  enum class Kind : std::uint8_t {
    /// Nothing said: the tree's test refuses it on every runnable command.
    kUndeclared,
    /// Changes nothing a service holds (a read, or a change of this
    /// machine's own files).
    kNotAWrite,
    /// A write whose receipt renders the reply's record, which must hold
    /// every member of `members`.
    kRecord,
    /// A write answered with no record: told done in its own words on any
    /// success status, whatever the reply holds.
    kDone,
    /// A write whose receipt is the reply itself, as it came.
    kReply,
  };
  Kind kind = Kind::kUndeclared;
  /// For `kRecord`: what the receipt cannot go without.
  std::span<const StatedMember> members{};
  /// What the user needs next of a record (the id of what was created or
  /// queued), told in the warning when the receipt cannot print; empty: none.
  std::string_view handle{};

  /// Declarations compare by identity, as value sets do: they are static data.
  bool operator==(const Receipt& other) const {
    return kind == other.kind && members.data() == other.members.data() &&
           members.size() == other.members.size() && handle == other.handle;
  }
};

inline constexpr Receipt kNotAWrite{Receipt::Kind::kNotAWrite};
inline constexpr Receipt kWritesDone{Receipt::Kind::kDone};
inline constexpr Receipt kWritesReply{Receipt::Kind::kReply};

/// A write whose receipt states `members`, naming `handle` (a member's path)
/// in the warning when it cannot print.
constexpr Receipt writes_record(std::span<const StatedMember> members, std::string_view handle = {}) {
  return {Receipt::Kind::kRecord, members, handle};
}

}  // namespace orvel::cli
