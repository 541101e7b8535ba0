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
#include "src/cli/receipt.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

/// What a member of a reply must hold for a receipt to show it; declared
/// with the command in the tree.
using MemberType = cli::MemberType;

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

/// What a command knows of a write before it reads the reply. The reply's
/// content decides between the receipt and the warning, never its status:
/// any success status is the write accepted.
struct WriteReceipt {
  /// What the success status confirms: "qt-1 was parked". The warning adds
  /// who answered and with which status.
  std::string accepted;
  /// The text form shows a record: a reply that is not a JSON object holds
  /// none. A write answered with no record shows none and is told done
  /// whatever the reply holds.
  bool shows_record = true;
  /// What the text form cannot go without.
  std::vector<WrittenMember> members{};
  /// The member that names what the user needs next (the id of what was
  /// created or queued): where the receipt cannot print and the reply holds
  /// it as a text, the warning tells it. Empty: none.
  std::string handle{};
  /// The command that shows the record ("orvel tdrl diff show o/r d1"),
  /// named by the warning; empty where no command shows it.
  std::string shown_by{};
};

/// The receipt a command declared in the tree, for a write told as
/// `accepted` whose record `shown_by` shows.
WriteReceipt receipt_of(const cli::Receipt& declared, std::string accepted, std::string shown_by = {});

/// Writes a receipt of a reply; fails when the reply lacks what it shows.
using ReceiptView = std::function<Status(Output&, const ApiResponse&)>;

/// Why the text form of `write` cannot show `reply`, or none when it can:
/// where a record is shown, an empty reply or one that is not a JSON object;
/// or the first member of `write.members` that the reply lacks, holds as
/// null or holds in a type the receipt cannot render.
std::optional<Error> unshown_because(const ApiResponse& reply, const WriteReceipt& write);

/// The one ending of an accepted write. `view` writes the receipt (under
/// `--json`, the reply in its JSON form), into a buffer first, so that the
/// reply's shortcomings never leave half a receipt. The warning
/// "warning: <accepted> (<service> answered <status>), but what it recorded
/// is not shown: <why>[; the reply's `<handle>` is <value>][; see it with
/// `<shown_by>`]" and success take its place when `unshown_because` says
/// why (under `--json` only for an empty reply: a
/// JSON reply is printed as it came, whatever it lacks, and shows that
/// itself) or when `view` fails. A failed output is the command's failure.
/// The exit status is the same with or without `--json`.
Status show_receipt(Output& out, const ApiResponse& reply, const WriteReceipt& write, bool json,
                    const ReceiptView& view);

/// `show_receipt` of a verb whose receipt is the reply itself, as it came
/// (`show_reply`), with or without `--json`; the warning names `shown_by`
/// when it is set.
Status print_accepted_record(Output& out, const ApiResponse& reply, bool json, std::string_view accepted,
                             std::string shown_by = {});

/// The accepted warning of a write whose record is not shown, and success:
/// "warning: <told>, but what it recorded is not shown: <why>", then what
/// `write` names for the user's next step that `reply` holds.
Status warn_unshown(std::string told, const Error& why, const ApiResponse& reply, const WriteReceipt& write);

/// How a change ends whose settings, read back, lack a value the command
/// shows: a default in its place might be just what the change replaced, so
/// nothing is shown, with or without `--json`. One warning says the change
/// was applied, that what was read back lacks its values, how to look again
/// (`check`: "check it with <command>") and `why`; and success.
Status read_back_unshown(std::string_view check, const Error& why);

/// How a change ends whose reading back failed (`why`): the service applied
/// it, so one warning says so and how to look (`check`: "check it with
/// <command>"), and success.
Status read_back_failed(std::string_view check, const Error& why);

}  // namespace orvel
