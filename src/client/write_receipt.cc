/*
 * Decides how a write the service accepted ends. It ends either in a receipt rendered from the
 * reply, or in one warning on standard error; both return success. The warning says what was
 * accepted, why its record is not shown and what the user can do next. `show_receipt` checks the
 * reply with `unshown_because`, or `json_unshown_because` under --json, then renders it through
 * the caller's view into a buffer before writing it out. Any fault is routed to `warn_unshown`.
 * `written` builds the lookups for declared members, and the read-back functions give the warning
 * for changed settings.
 */
#include "src/client/write_receipt.h"

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "lib/base/line_text.h"
#include "src/client/unread_reply.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// Checked as the receipt will render it: a number past what a signed 64-bit
// integer holds reads back as absent, so it is no whole number here either.
bool holds(const Json& value, MemberType type) {
  switch (type) {
    case MemberType::any:
      return true;
    case MemberType::text:
      // An empty string counts as missing text, not as a text to print.
      return value.is_string() && !value.get_ref<const std::string&>().empty();
    case MemberType::whole_number:
      // A whole number must fit in a signed 64-bit integer: an unsigned value of 2^63 fails, while
      // any negative integer passes.
      return value.is_number_integer() &&
             !(value.is_number_unsigned() &&
               value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case MemberType::boolean:
      return value.is_boolean();
    case MemberType::list:
      return value.is_array();
    case MemberType::object:
      return value.is_object();
  }
  return false;
}

std::string_view type_words(MemberType type) {
  switch (type) {
    case MemberType::any:
      return "a value";
    case MemberType::text:
      return "a text";
    case MemberType::whole_number:
      return "a whole number it can print";
    case MemberType::boolean:
      return "true or false";
    case MemberType::list:
      return "a list";
    case MemberType::object:
      return "an object";
  }
  return "a value";
}

std::optional<Error> member_fault(const Json& body, const WrittenMember& member) {
  const Json* value = member.find(body);
  // An absent member and a null one read the same, as "holds no".
  if (!value || value->is_null()) return Error("the reply holds no " + member.name);
  if (!holds(*value, member.type))
    return Error("the reply's " + member.name + " is not " + std::string(type_words(member.type)));
  return std::nullopt;
}

// A reply is empty only when it has neither a parsed body nor any raw text.
bool is_empty(const ApiResponse& reply) { return reply.body.is_null() && reply.text.empty(); }

// The JSON form is the reply as it came: what it lacks shows in it, and no
// placeholder stands for it. Only an empty reply, or one that could not be
// read, has nothing to print.
std::optional<Error> json_unshown_because(const ApiResponse& reply) {
  if (reply.unread) return reply.unread->context("the reply could not be read");
  if (is_empty(reply)) return Error("the reply is empty");
  return std::nullopt;
}

// What the warning keeps of the reply for the user's next step: the handle
// where the reply holds one a command line can carry.
std::string next_step(const ApiResponse& reply, const WriteReceipt& write) {
  std::string told;
  if (!write.handle.empty()) {
    // The handle is looked up like any declared member path, and it is told only when it is a
    // non-empty string.
    const Json* value = written(write.handle).find(reply.body);
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
      told += "; the reply's `" + write.handle + "` is " + cut_line(value->get_ref<const std::string&>());
  }
  if (!write.shown_by.empty()) told += "; see it with `" + write.shown_by + "`";
  return told;
}

}  // namespace

WrittenMember written(std::string path, MemberType type) {
  std::string name = "`" + path + "`";
  // The lambda owns its copy of the path and walks one key per dot. A missing key, or a non-object
  // on the way, gives nullptr: for "effort.confirmed" where effort is a number, the result is
  // nullptr.
  return {std::move(name), type, [path = std::move(path)](const Json& body) -> const Json* {
            const Json* at = &body;
            for (std::string_view rest = path; at;) {
              const std::size_t dot = rest.find('.');
              const std::string_view key = rest.substr(0, dot);
              if (!at->is_object()) return nullptr;
              auto it = at->find(std::string(key));
              at = it == at->end() ? nullptr : &*it;
              if (dot == std::string_view::npos) break;
              rest.remove_prefix(dot + 1);
            }
            return at;
          }};
}

WriteReceipt receipt_of(const cli::Receipt& declared, std::string accepted, std::string shown_by) {
  WriteReceipt write{.accepted = std::move(accepted),
                     .shows_record = declared.kind == cli::Receipt::Kind::kRecord,
                     .handle = std::string(declared.handle),
                     .shown_by = std::move(shown_by)};
  // Each declared member becomes a lookup. The handle is copied as a name only and is not added to
  // the members, so it is not required by being the handle.
  for (const cli::StatedMember& member : declared.members)
    write.members.push_back(written(std::string(member.path), member.type));
  return write;
}

std::optional<Error> unshown_because(const ApiResponse& reply, const WriteReceipt& write) {
  // The empty and not-an-object checks apply only to writes that show a record. Members are
  // checked for every write in declared order, and the first fault wins.
  if (write.shows_record && is_empty(reply)) return Error("the reply is empty");
  if (write.shows_record && !reply.body.is_object()) return Error("the reply is not a JSON object");
  for (const WrittenMember& member : write.members)
    if (std::optional<Error> fault = member_fault(reply.body, member)) return fault;
  return std::nullopt;
}

Status warn_unshown(std::string told, const Error& why, const ApiResponse& reply, const WriteReceipt& write) {
  std::string line = "warning: " + told + ", but what it recorded is not shown";
  std::string because;
  // Each message of the chain gets its own ": " prefix, so messages a then b read "... is not
  // shown: a: b".
  for (const std::string& message : why.chain()) because += ": " + message;
  line += because + next_step(reply, write);
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
  return {};
}

Status show_receipt(Output& out, const ApiResponse& reply, const WriteReceipt& write, bool json,
                    const ReceiptView& view) {
  std::string told = accepted_with_status(write.accepted, reply);
  // `told` is built before either branch, so both the warning and the receipt path know which
  // service answered with which status.
  if (std::optional<Error> why = json ? json_unshown_because(reply) : unshown_because(reply, write))
    return warn_unshown(std::move(told), *why, reply, write);
  StringOutput shown;
  // A failing view's error becomes the warning's reason, and whatever the view wrote is discarded
  // with the buffer.
  if (Status s = view(shown, reply); !s) return warn_unshown(std::move(told), s.error(), reply, write);
  return out.write_raw(shown.text());
}

Status print_accepted_record(Output& out, const ApiResponse& reply, bool json, std::string_view accepted,
                             std::string shown_by) {
  // The receipt shows no record and declares no members, and `json` is passed as true so that only
  // an empty or unread reply is refused. The caller's own flag goes to `show_reply` instead.
  return show_receipt(out, reply,
                      {.accepted = std::string(accepted), .shows_record = false, .shown_by = std::move(shown_by)},
                      true, [json](Output& o, const ApiResponse& shown) { return show_reply(o, shown, json); });
}

namespace {

// Both read-back endings share this one line and differ only in what they say was not shown.
Status warn_applied(std::string_view unshown, std::string_view check, const Error& why) {
  std::string line = "warning: the change was applied, but " + std::string(unshown) + ", so nothing is shown; " +
                     std::string(check);
  for (const std::string& message : why.chain()) line += ": " + message;
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
  return {};
}

}  // namespace

Status read_back_unshown(std::string_view check, const Error& why) {
  return warn_applied("what was read back lacks its values", check, why);
}

Status read_back_failed(std::string_view check, const Error& why) {
  return warn_applied("reading it back failed", check, why);
}

}  // namespace orvel
