/*
 * Turns `tag` and `untag` into one POST to the tag's `apply` or `remove` path. The body names a
 * workstream scope, a horizon scope, or a list of thread ids. Ids given as `--thread -` are read
 * from standard input, one a line, and only when neither scope option is present. Any success
 * status is accepted. The receipt then names the listing filtered by the tag and renders the
 * board's reply.
 */
#include "src/quarin/tagging.h"

#include <utility>

#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/tags.h"

namespace orvel::quarin {

namespace {

// Gives `{"scope":{"kind":…,"id":…}}`. For example, kind "workstream" and id "pay" give
// `{"scope":{"kind":"workstream","id":"pay"}}`, which the board expands into threads itself.
Json scope_body(std::string_view kind, const std::string& id) {
  Json scope = Json::object();
  scope["kind"] = kind;
  scope["id"] = id;
  Json body = Json::object();
  body["scope"] = std::move(scope);
  return body;
}

// Gives `{"ids":[…]}` with the ids in the order given, untrimmed, duplicates included.
Json ids_body(std::vector<std::string> ids) {
  Json body = Json::object();
  body["ids"] = std::move(ids);
  return body;
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath tag_path(std::string name, std::string verb) {
  // The tag name travels as one path segment; a name such as "needs review" reaches the board as
  // `needs%20review`.
  return {"api", "quarin", "tags", std::move(name), std::move(verb)};
}

}  // namespace

// Splits on '\n', trims each line and keeps the non-empty ones. For example, "\n qt-1 \n\nqt 2\n"
// gives "qt-1" and "qt 2": the first and third lines are blank, and the space inside "qt 2" stays.
std::vector<std::string> ids_from_stdin(std::string_view input) {
  std::vector<std::string> ids;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    // When no newline is left, `substr(0, npos)` takes the rest of the input as the last line.
    const std::string_view id = trim_white_space(input.substr(0, end));
    if (!id.empty()) ids.emplace_back(id);
    // The last line has no newline after it. Without this break, `end + 1` would wrap to 0 and the
    // loop would never advance.
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return ids;
}

// The command line admits exactly one of the three; a workstream wins over
// a horizon, and both over threads, should more ever arrive.
Result<Json> tag_subjects(const std::vector<std::string>& thread, const std::optional<std::string>& workstream,
                          const std::optional<std::string>& horizon,
                          const std::function<Result<std::string>()>& read_input) {
  // A workstream is checked first, then a horizon, so a scope option never lets standard input be
  // read.
  if (workstream) return scope_body("workstream", *workstream);
  if (horizon) return scope_body("horizon", *horizon);
  // Standard input is read only when "-" is the one and only thread value.
  if (thread.size() == 1 && thread.front() == "-") {
    // `read_input` refuses input that is empty or only white space, so an all-blank stdin fails
    // here rather than sending an empty id list.
    ORVEL_ASSIGN_OR_RETURN(std::string input, read_input());
    return ids_body(ids_from_stdin(input));
  }
  // A "-" among other ids is refused before anything is read, since the ids and the stdin lines
  // cannot both be sent.
  for (const std::string& id : thread)
    if (id == "-") return Error("--thread - stands alone; pass ids as arguments or all on stdin");
  // The ids are sent exactly as typed on the command line, without trimming.
  return ids_body(thread);
}

boost::asio::awaitable<Status> run_tagging(RunContext& run, cli::quarin_verbs::Tagging tagging, bool apply) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body,
                            tag_subjects(tagging.thread, tagging.workstream, tagging.horizon,
                                         [] { return read_stdin_text("--thread"); }));
  // The same word is the last path segment and is also what the receipt renderer is told was done.
  const std::string verb = apply ? "apply" : "remove";
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await run.client->post(tag_path(tagging.name, verb), std::move(body)));
  // Any success status passes; any other status becomes the board's error labelled "tag", such as
  // "Quarin tag request failed (404: unexpected response)".
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "tag"));
  // For example, tag "t" applied gives "the tag t was applied".
  const std::string accepted = "the tag " + tagging.name + (apply ? " was applied" : " was removed");
  co_return show_accepted_write(run, ok,
                                board_receipt(quarin_receipts::kTag, accepted,
                                              "orvel quarin ls " + shell_option("--tag", tagging.name)),
                                text_form([&](std::string& text, const Json& changed) {
                                  // For example, a reply of {"changed":["qt-1"],"already":0} for
                                  // "needs review" renders as "needs review → 1 thread".
                                  render_tag_receipt(text, tagging.name, verb, changed);
                                }));
}

}  // namespace orvel::quarin
