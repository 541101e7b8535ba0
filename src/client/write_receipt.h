#pragma once

// How a write the service accepted ends: its receipt shows what the reply
// holds of the write, or a warning says the write was accepted and why what
// it recorded is not shown. Every group's writes end here, so a reply that
// lacks what the write did never reads as a placeholder of a view ("no plan
// yet.", "not parked") that says the opposite of what was just done.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

/// What a member of a reply must hold for a receipt to show it. A null
/// member is a missing one, whatever the type asked for.
enum class MemberType {
  /// Any value but null.
  any,
  /// A string holding at least one character.
  text,
  /// A JSON integer (5, never 5.0 or 5e0).
  whole_number,
  /// An array, empty or not.
  list,
  /// An object.
  object,
};

/// A member of a write's reply that says what the write did: one the write
/// set, or one that names its result (the id of what was created).
struct WrittenMember {
  /// How the warning names it: "`phases`", "the rank of qh-1".
  std::string name;
  MemberType type = MemberType::any;
  /// Where the member is in the reply's object; nullptr when it is not there.
  std::function<const nlohmann::ordered_json*(const nlohmann::ordered_json&)> find;
};

/// The member of the reply at `path`, keys joined by "." ("effort.confirmed"
/// is the `confirmed` member of the reply's `effort`), named "`path`" in
/// the warning.
WrittenMember written(std::string path, MemberType type = MemberType::any);

/// What a command knows of a write before it reads the reply.
struct WriteReceipt {
  /// What the success status confirms: "qt-1 was parked". The warning adds
  /// who answered and with which status.
  std::string accepted;
  /// The status whose reply brings the record; any other success status is
  /// the write accepted with a record that is not the one to show. None
  /// where every success status brings it.
  std::optional<std::uint16_t> status = 200;
  /// The text form shows a record: a reply that is not a JSON object holds
  /// none.
  bool shows_record = true;
  /// What the text form cannot go without.
  std::vector<WrittenMember> members{};
};

/// Writes a receipt of a reply; fails when the reply lacks what it shows.
using ReceiptView = std::function<Status(Output&, const ApiResponse&)>;

/// Why the text form of `write` cannot show `reply`, or none when it can:
/// another success status than the one that brings the record; where a
/// record is shown, an empty reply or one that is not a JSON object; or the
/// first member of `write.members` that the reply lacks, holds as null or
/// holds in another type.
std::optional<Error> unshown_because(const ApiResponse& reply, const WriteReceipt& write);

/// The one ending of an accepted write. `view` writes the receipt (under
/// `--json`, the reply in its JSON form), into a buffer first, so that the
/// reply's shortcomings never leave half a receipt. The warning
/// "warning: <accepted> (<service> answered <status>), but its reply could
/// not be read, so what it recorded is not shown: <why>" and success take
/// its place when `unshown_because` says why (under `--json` only for the
/// status and an empty reply: a JSON reply is printed as it came, whatever
/// it lacks, and shows that itself) or when `view` fails. A failed output is
/// the command's failure. The exit status is the same with or without
/// `--json`.
Status show_receipt(Output& out, const ApiResponse& reply, const WriteReceipt& write, bool json,
                    const ReceiptView& view);

/// `show_receipt` of a verb whose receipt is the reply itself
/// (`print_reply`), with or without `--json`.
Status print_accepted_record(Output& out, const ApiResponse& reply, std::string_view accepted,
                             std::uint16_t expected = 200);

/// How a change ends whose settings, read back, lack a value the command
/// shows: a default in its place might be just what the change replaced, so
/// nothing is shown, with or without `--json`. One warning says the change
/// was applied, that what was read back lacks its values, how to look again
/// (`check`: "check it with <command>") and `why`; and success.
Status read_back_unshown(std::string_view check, const Error& why);

}  // namespace orvel
