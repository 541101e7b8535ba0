#include "src/client/write_receipt.h"

#include <unistd.h>

#include <utility>

#include "lib/base/line_text.h"
#include "src/client/unread_reply.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

bool holds(const Json& value, MemberType type) {
  switch (type) {
    case MemberType::any:
      return true;
    case MemberType::text:
      return value.is_string() && !value.get_ref<const std::string&>().empty();
    case MemberType::whole_number:
      return value.is_number_integer();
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
      return "a whole number";
    case MemberType::list:
      return "a list";
    case MemberType::object:
      return "an object";
  }
  return "a value";
}

std::optional<Error> member_fault(const Json& body, const WrittenMember& member) {
  const Json* value = member.find(body);
  if (!value || value->is_null()) return Error("the reply holds no " + member.name);
  if (!holds(*value, member.type))
    return Error("the reply's " + member.name + " is not " + std::string(type_words(member.type)));
  return std::nullopt;
}

bool is_empty(const ApiResponse& reply) { return reply.body.is_null() && reply.text.empty(); }

// The JSON form is the reply as it came: what it lacks shows in it, and no
// placeholder stands for it. Only an empty reply has nothing to print.
std::optional<Error> json_unshown_because(const ApiResponse& reply, const WriteReceipt& write) {
  if (write.status && reply.status != *write.status) return other_success_status(reply.status, *write.status);
  if (is_empty(reply)) return Error("the reply is empty");
  return std::nullopt;
}

}  // namespace

WrittenMember written(std::string path, MemberType type) {
  std::string name = "`" + path + "`";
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

std::optional<Error> unshown_because(const ApiResponse& reply, const WriteReceipt& write) {
  if (write.status && reply.status != *write.status) return other_success_status(reply.status, *write.status);
  if (write.shows_record && is_empty(reply)) return Error("the reply is empty");
  if (write.shows_record && !reply.body.is_object()) return Error("the reply is not a JSON object");
  for (const WrittenMember& member : write.members)
    if (std::optional<Error> fault = member_fault(reply.body, member)) return fault;
  return std::nullopt;
}

Status show_receipt(Output& out, const ApiResponse& reply, const WriteReceipt& write, bool json,
                    const ReceiptView& view) {
  std::string told = accepted_with_status(write.accepted, reply);
  if (std::optional<Error> why = json ? json_unshown_because(reply, write) : unshown_because(reply, write))
    return accepted_unshown(std::move(told), std::move(*why));
  StringOutput shown;
  if (Status s = view(shown, reply); !s) return accepted_unshown(std::move(told), std::move(s).error());
  return out.write_raw(shown.text());
}

Status print_accepted_record(Output& out, const ApiResponse& reply, std::string_view accepted,
                             std::uint16_t expected) {
  return show_receipt(out, reply, {.accepted = std::string(accepted), .status = expected, .shows_record = false},
                      true, print_reply);
}

Status read_back_unshown(std::string_view check, const Error& why) {
  std::string line = "warning: the change was applied, but what was read back lacks its values, so nothing is shown; " +
                     std::string(check);
  for (const std::string& message : why.chain()) line += ": " + message;
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
  return {};
}

}  // namespace orvel
