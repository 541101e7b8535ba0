// The diagnostic form of the `quarin` records, for internal errors that name
// the record they could not route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/quarin/command.h"

namespace orvel::cli {
namespace {

namespace qv = quarin_verbs;
namespace hv = horizon_verbs;
namespace wv = ws_verbs;

// Value-set members show the member's own name, not the word typed for it.
std::string_view member_name(LooseEndsKind k) {
  // Indexed by the enumerator's underlying value, so these names must keep the same order as the
  // value set's members and grow with it.
  static constexpr std::string_view kNames[] = {"Complexity", "Home",     "Decompose", "Plan",
                                                "Unplanned",  "Orphaned", "All"};
  return kNames[static_cast<std::size_t>(k)];
}
std::string_view member_name(RelationKind k) {
  // The same indexing rule, for the relation kinds.
  static constexpr std::string_view kNames[] = {"BlockedBy", "Blocks", "Duplicates", "RelatesTo"};
  return kNames[static_cast<std::size_t>(k)];
}

// Wraps text in double quotes and puts a backslash before each quote or backslash, so a"b becomes
// "a\"b"; every other byte, a newline included, passes through as it is.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// One shown overload per field type lets DebugFields format any field with a single call; strings
// are quoted, bools spelled out.
std::string shown(const std::string& v) { return quoted_text(v); }
std::string shown(bool v) { return v ? "true" : "false"; }
// Covers the integer fields such as the int32 ranks, the uint16 limit and the uint64 item number;
// for a bool the plain overload above wins, as a non-template with an equally exact match.
template <class Int>
  requires std::is_integral_v<Int>
std::string shown(Int v) {
  return std::to_string(v);
}
// Value-set members print unquoted, as their member name.
std::string shown(LooseEndsKind v) { return std::string(member_name(v)); }
std::string shown(RelationKind v) { return std::string(member_name(v)); }
// Nested group records recurse through debug_string, so a ws verb prints inside the Ws record's
// command field.
std::string shown(const WsCommand& v) { return debug_string(v); }
std::string shown(const HorizonCommand& v) { return debug_string(v); }
// For example {"a", "b"} gives ["a", "b"] and an empty list gives [].
std::string shown(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + quoted_text(v[i]);
  return out + "]";
}
// An unset optional prints as absent and a set one wraps its value, as present("x") or
// present(25), so an empty string stays apart from no value.
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? "present(" + shown(*v) + ")" : "absent";
}

/// `Name { field: value, ... }`, or the bare name for a variant without fields.
class DebugFields {
 public:
  // Starts the text with the variant name; chained calls append the fields.
  explicit DebugFields(std::string_view variant) : out_(variant) {}
  template <class T>
  DebugFields& operator()(std::string_view name, const T& value) {
    // The first field opens the brace and each later one adds a comma, so Show with id "7" gives
    // Show { id: "7" }.
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += std::string(name) + ": " + shown(value);
    return *this;
  }
  // Closes the brace only if a field was added, so a record with no fields stays a bare name.
  std::string str() const { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// Fields go in the record's declaration order, as the header promises; a field added to a record
// must be added to its chain here too.
std::string render(const qv::Ls& c) {
  return DebugFields("Ls")("state", c.state)("stage", c.stage)("thread_type", c.thread_type)(
             "lane", c.lane)("workstream", c.workstream)("owner", c.owner)("q", c.q)(
             "mine", c.mine)("unsettled", c.unsettled)("tag", c.tag)("since", c.since)(
             "waiting_on_me", c.waiting_on_me)("limit", c.limit)("cursor", c.cursor)("all", c.all)
      .str();
}
std::string render(const qv::Show& c) { return DebugFields("Show")("id", c.id).str(); }
std::string render(const qv::Create& c) {
  return DebugFields("Create")("title", c.title)("problem", c.problem)("goal", c.goal)(
             "description", c.description)("acceptance", c.acceptance)(
             "verification", c.verification)("from", c.from)("propose_effort", c.propose_effort)(
             "propose_parent", c.propose_parent)("next", c.next)("nickname", c.nickname)
      .str();
}
std::string render(const qv::Edit& c) {
  return DebugFields("Edit")("id", c.id)("title", c.title)("goal", c.goal)("problem", c.problem)(
             "description", c.description)("acceptance", c.acceptance)(
             "verification", c.verification)("nickname", c.nickname)
      .str();
}
std::string render(const qv::Pull& c) {
  return DebugFields("Pull")("id", c.id)("from", c.from)("ahead", c.ahead).str();
}
// A record without fields returns its bare name, the same text DebugFields gives when no field is
// added.
std::string render(const qv::Focus&) { return "Focus"; }
std::string render(const qv::Velocity&) { return "Velocity"; }
std::string render(const qv::LooseEnds& c) {
  return DebugFields("LooseEnds")("kind", c.kind)("limit", c.limit)("cursor", c.cursor).str();
}
// The nested record sits under one command field, e.g. Ws { command: Rename { id: "a", slug: "b" }
// }.
std::string render(const WsCommand& c) { return DebugFields("Ws")("command", c).str(); }
std::string render(const HorizonCommand& c) { return DebugFields("Horizon")("command", c).str(); }
std::string render(const qv::State& c) {
  return DebugFields("State")("id", c.id)("state", c.state)("stage", c.stage)("next", c.next)(
             "waiting_on", c.waiting_on)("note", c.note)
      .str();
}
// Relate and Unrelate share their fields through Relation and differ only in the name passed in.
std::string relation(std::string_view variant, const qv::Relation& c) {
  return DebugFields(variant)("id", c.id)("kind", c.kind)("other", c.other).str();
}
std::string render(const qv::Relate& c) { return relation("Relate", c); }
std::string render(const qv::Unrelate& c) { return relation("Unrelate", c); }
std::string render(const qv::Rank& c) { return DebugFields("Rank")("id", c.id)("n", c.n).str(); }
std::string render(const qv::Park& c) { return DebugFields("Park")("id", c.id)("note", c.note).str(); }
std::string render(const qv::Unpark& c) { return DebugFields("Unpark")("id", c.id).str(); }
// n prints as typed, counted from 1, not as the position the check request sends.
std::string render(const qv::Check& c) {
  return DebugFields("Check")("id", c.id)("n", c.n)("undo", c.undo).str();
}
std::string render(const qv::Handoff& c) {
  return DebugFields("Handoff")("id", c.id)("capsule", c.capsule)("to", c.to)("next", c.next).str();
}
std::string render(const qv::Brief& c) { return DebugFields("Brief")("id", c.id).str(); }
std::string render(const qv::Plan& c) {
  return DebugFields("Plan")("id", c.id)("plan", c.plan)("show", c.show)("confirm", c.confirm)(
             "nickname", c.nickname)
      .str();
}
std::string render(const qv::Settle& c) {
  return DebugFields("Settle")("id", c.id)("effort", c.effort)("parent", c.parent)(
             "as_suggested", c.as_suggested)("undo", c.undo)("nickname", c.nickname)
      .str();
}
// All subject fields print, the unset ones as [] or absent, which shows which one the parse
// filled.
std::string tagging(std::string_view variant, const qv::Tagging& c) {
  return DebugFields(variant)("name", c.name)("thread", c.thread)("workstream", c.workstream)(
             "horizon", c.horizon)
      .str();
}
std::string render(const qv::Tag& c) { return tagging("Tag", c); }
std::string render(const qv::Untag& c) { return tagging("Untag", c); }
std::string render(const qv::Tags&) { return "Tags"; }
std::string render(const qv::Suggest& c) {
  return DebugFields("Suggest")("id", c.id)("effort", c.effort)("parent", c.parent).str();
}
std::string render(const qv::Import& c) {
  return DebugFields("Import")("file", c.file)("dry_run", c.dry_run)("wait", c.wait).str();
}
std::string render(const qv::ImportStatus& c) {
  return DebugFields("ImportStatus")("id", c.id)("wait", c.wait).str();
}

// The ws and horizon verbs reuse the quarin verb names; their own namespaces keep the overloads
// apart while the printed name, such as Ls, is the same.
std::string render(const wv::Ls&) { return "Ls"; }
std::string render(const wv::Create& c) {
  return DebugFields("Create")("name", c.name)("goal", c.goal)("problem", c.problem)(
             "description", c.description)("acceptance", c.acceptance)(
             "verification", c.verification)("nickname", c.nickname)
      .str();
}
std::string render(const wv::Show& c) { return DebugFields("Show")("slug", c.slug).str(); }
std::string render(const wv::Rank& c) { return DebugFields("Rank")("id", c.id)("n", c.n).str(); }
std::string render(const wv::Rename& c) {
  return DebugFields("Rename")("id", c.id)("slug", c.slug).str();
}

std::string render(const hv::Ls&) { return "Ls"; }
std::string render(const hv::Create& c) {
  return DebugFields("Create")("name", c.name)("outcome", c.outcome)("nickname", c.nickname).str();
}
std::string render(const hv::Edit& c) {
  return DebugFields("Edit")("id", c.id)("name", c.name)("outcome", c.outcome)("nickname", c.nickname)
      .str();
}
std::string render(const hv::Rank& c) { return DebugFields("Rank")("id", c.id)("n", c.n).str(); }
std::string render(const hv::Park& c) { return DebugFields("Park")("id", c.id)("note", c.note).str(); }
std::string render(const hv::Unpark& c) { return DebugFields("Unpark")("id", c.id).str(); }
std::string render(const hv::Path& c) {
  return DebugFields("Path")("id", c.id)("view", c.view).str();
}

// Visits whichever verb the record holds and calls the render overload for its type; an
// alternative with no overload fails to compile.
template <class Record>
std::string render_verb(const Record& command) {
  return std::visit([](const auto& verb) { return render(verb); }, command.verb);
}

}  // namespace

// Each entry point renders only the held verb, so nothing wraps the text for the outer record.
std::string debug_string(const QuarinCommand& command) { return render_verb(command); }
std::string debug_string(const WsCommand& command) { return render_verb(command); }
std::string debug_string(const HorizonCommand& command) { return render_verb(command); }

}  // namespace orvel::cli
