#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "lib/base/json/record.h"
#include "src/client/api_client.h"

namespace orvel {

/// One source registered on the account, as Tamsy describes it. Tamsy never
/// learns where the folder is; that is the path map's.
struct SourceDto {
  std::string id;
  std::string display_name;
  /// As Tamsy records it; shown, never interpreted.
  std::string kind;
  std::string adapter_policy;
  /// A `tamsy connect` session serves it now.
  bool attached = false;
  std::optional<std::string> last_attached_at;
  std::string created_at;
  bool operator==(const SourceDto&) const = default;
};

/// The account's sources, in Tamsy's order, which every display keeps.
struct SourceListDto {
  std::vector<SourceDto> sources;
};

const json::RecordDescriptor<SourceDto>& json_record(std::type_identity<SourceDto>);
const json::RecordDescriptor<SourceListDto>& json_record(std::type_identity<SourceListDto>);

/// A reply read as one source; `what` names the reply in the error.
Result<SourceDto> decode_source(const nlohmann::ordered_json& body, std::string_view what);
Result<SourceListDto> decode_source_list(const nlohmann::ordered_json& body, std::string_view what);

/// The source that `text` names: an id of any source first, else the one
/// source whose display name it is. Matching is exact; there is no prefix
/// or short-id matching, so a guess never picks a source the user did not
/// mean.
Result<const SourceDto*> resolve_source_name(const std::vector<SourceDto>& sources, std::string_view text);
/// Each text resolved in order; the first that fails is the error.
Result<std::vector<const SourceDto*>> resolve_sources(const std::vector<SourceDto>& sources,
                                                      const std::vector<std::string>& texts);

/// An id with the display name the account gives it, if any.
struct SourceRef {
  std::string id;
  std::optional<std::string> display_name;
  bool operator==(const SourceRef&) const = default;
};

/// What looking up the names of some source ids gave.
struct SourceNames {
  /// No ids were asked for, so nothing was requested.
  struct None {
    bool operator==(const None&) const = default;
  };
  /// One ref per asked id, in the order asked.
  struct Resolved {
    std::vector<SourceRef> refs;
    bool operator==(const Resolved&) const = default;
  };
  /// The account may not list its sources; Tamsy's reason, untrimmed.
  struct Unavailable {
    std::vector<std::string> ids;
    std::string message;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<None, Resolved, Unavailable> outcome;
  bool operator==(const SourceNames&) const = default;
};

/// Labels for `ids` from the account's list (one GET, none for no ids).
boost::asio::awaitable<Result<SourceNames>> fetch_source_names(const ApiClient& client,
                                                               std::vector<std::string> ids);

SourceRef source_ref_for_id(const std::vector<SourceDto>& sources, std::string_view id);
/// "{name} ({short id})", or "{id} (not in your catalog)".
std::string source_label(const SourceRef& ref);
/// The id up to its first "-"; without one, its first 8 bytes when they end
/// on a character boundary, else the whole id.
std::string_view short_source_id(std::string_view id);

}  // namespace orvel
