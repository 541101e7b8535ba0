/*
 * Turns Tamsy's source replies into `SourceDto` and `SourceListDto` through record descriptors,
 * matches what a user typed against the account's sources, and builds the labels shown for source
 * ids. `resolve_source_name` tries an exact id before an exact display name, and reports ambiguity
 * or absence with the ids or names to pick from. `fetch_source_names` makes one GET of the
 * account's list, or none for no ids. It turns a 403 that carries a reason into `Unavailable`,
 * requires 200 otherwise, and maps each asked id through `source_ref_for_id`, whose labels use
 * `short_source_id`.
 */
#include "src/tamsy/source_records.h"

#include <utility>

#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/tamsy/error_replies.h"

namespace orvel {

// The descriptor is built once, on first call, as a function-local static. Only `last_attached_at`
// is declared optional; every other member is required.
const json::RecordDescriptor<SourceDto>& json_record(std::type_identity<SourceDto>) {
  static const auto d = json::RecordDescriptor<SourceDto>("SourceDto")
                            .required("id", &SourceDto::id)
                            .required("display_name", &SourceDto::display_name)
                            .required("kind", &SourceDto::kind)
                            .required("adapter_policy", &SourceDto::adapter_policy)
                            .required("attached", &SourceDto::attached)
                            .optional("last_attached_at", &SourceDto::last_attached_at)
                            .required("created_at", &SourceDto::created_at);
  return d;
}

const json::RecordDescriptor<SourceListDto>& json_record(std::type_identity<SourceListDto>) {
  static const auto d =
      json::RecordDescriptor<SourceListDto>("SourceListDto").required("sources", &SourceListDto::sources);
  return d;
}

Result<SourceDto> decode_source(const nlohmann::ordered_json& body, std::string_view what) {
  return decode_reply<SourceDto>(body, what);
}

Result<SourceListDto> decode_source_list(const nlohmann::ordered_json& body, std::string_view what) {
  return decode_reply<SourceListDto>(body, what);
}

// An id match returns at once. So if text is one source's id and another source's display name,
// the id wins.
Result<const SourceDto*> resolve_source_name(const std::vector<SourceDto>& sources, std::string_view text) {
  for (const SourceDto& source : sources)
    if (source.id == text) return &source;
  // Every display-name match is gathered, not just the first, so that a shared name is reported
  // rather than one source picked silently.
  std::vector<const SourceDto*> named;
  for (const SourceDto& source : sources)
    if (source.display_name == text) named.push_back(&source);
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (named.size() == 1) return named.front();
  if (named.size() > 1) {
    std::string ids;
    // For example, two sources named "notes" with ids a-1 and b-2 give "\"notes\" names 2 sources:
    // a-1, b-2. Pass one of those ids instead."
    for (const SourceDto* source : named) ids += (ids.empty() ? "" : ", ") + cut_line(source->id);
    return Error(quoted + " names " + std::to_string(named.size()) + " sources: " + ids +
                 ". Pass one of those ids instead.");
  }
  // An empty account gets its own message, since there is nothing to list.
  if (sources.empty())
    return Error("no source called " + quoted +
                 ": no sources are registered on this account. Register one with `orvel tamsy "
                 "source add <path> --name <name>`.");
  // Each source appears as "name (id)", joined by ", ", in the account's order.
  std::string list;
  for (const SourceDto& source : sources)
    list += (list.empty() ? "" : ", ") + cut_line(source.display_name) + " (" + cut_line(source.id) + ")";
  return Error("no source called " + quoted + ". Registered sources: " + list +
               ". Pass a full id or a display name; `orvel tamsy source list` shows them.");
}

// The returned pointers point into `sources`, so they stay valid only while that vector is
// unchanged. A text given twice yields the same pointer twice.
Result<std::vector<const SourceDto*>> resolve_sources(const std::vector<SourceDto>& sources,
                                                      const std::vector<std::string>& texts) {
  std::vector<const SourceDto*> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    ORVEL_ASSIGN_OR_RETURN(const SourceDto* source, resolve_source_name(sources, text));
    out.push_back(source);
  }
  return out;
}

namespace {

// The reason Tamsy gives when the account may not list its sources, which
// the caller shows in place of the names; blank reasons do not count.
std::optional<std::string> unavailable_reason(const nlohmann::ordered_json& body) {
  // Yields nothing when no `error` object or no string `message` is found. The 403 then falls
  // through to the HTTP error in `fetch_source_names`.
  const nlohmann::ordered_json* error = json::object_member(body, "error");
  const std::string* message = error ? json::string_member(*error, "message") : nullptr;
  // A whitespace-only message counts as blank, but a kept message is returned untrimmed.
  if (message == nullptr || trim_white_space(*message).empty()) return std::nullopt;
  return *message;
}

}  // namespace

boost::asio::awaitable<Result<SourceNames>> fetch_source_names(const ApiClient& client,
                                                               std::vector<std::string> ids) {
  // No ids means no request at all.
  if (ids.empty()) co_return SourceNames{SourceNames::None{}};
  RequestPath path{"v1", "tamsy", "sources"};
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  // Only a 403 with a non-blank reason becomes `Unavailable`; any other 403 reaches the generic
  // error below.
  if (response->status == 403) {
    if (std::optional<std::string> reason = unavailable_reason(response->body))
      co_return SourceNames{SourceNames::Unavailable{std::move(ids), std::move(*reason)}};
  }
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "sources");
  Result<SourceListDto> list = decode_source_list(response->body, "sources");
  if (!list) co_return std::move(list).error();
  SourceNames::Resolved resolved;
  resolved.refs.reserve(ids.size());
  // Ids absent from the list still get a ref, with no display name.
  for (const std::string& id : ids) resolved.refs.push_back(source_ref_for_id(list->sources, id));
  co_return SourceNames{std::move(resolved)};
}

// If ids repeat in `sources`, the first match gives the name.
SourceRef source_ref_for_id(const std::vector<SourceDto>& sources, std::string_view id) {
  SourceRef ref{std::string(id), std::nullopt};
  for (const SourceDto& source : sources) {
    if (source.id == id) {
      ref.display_name = source.display_name;
      break;
    }
  }
  return ref;
}

// For example, name "notes" with id "3f2a9c1e-77b0" gives "notes (3f2a9c1e)".
std::string source_label(const SourceRef& ref) {
  if (ref.display_name) return *ref.display_name + " (" + std::string(short_source_id(ref.id)) + ")";
  return ref.id + " (not in your catalog)";
}

// For example, "3f2a9c1e-77b0" gives "3f2a9c1e", "abcdefghij" gives "abcdefgh", and "abc" is
// returned whole. An id starting with "-" gives an empty view.
std::string_view short_source_id(std::string_view id) {
  if (std::size_t dash = id.find('-'); dash != std::string_view::npos) return id.substr(0, dash);
  constexpr std::size_t kShort = 8;
  // Byte 8 opening a character means the first 8 bytes are whole characters.
  const bool boundary = id.size() == kShort ||
                        (id.size() > kShort && (static_cast<unsigned char>(id[kShort]) & 0xC0) != 0x80);
  return boundary ? id.substr(0, kShort) : id;
}

}  // namespace orvel
