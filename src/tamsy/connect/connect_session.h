#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/plexa-source-client/admission/path_map.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/preparation/preparation.h"
#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/client_config.h"

namespace orvel::tamsy {

/// A source of the account that this machine registered and can still
/// find, with what this machine knows of it.
struct AttachableSource {
  std::string id;
  /// The account's display name.
  std::string name;
  source_client::SourceEntry entry;
  /// Its folder as the session attached it, once it has: every job of the
  /// session reads below it.
  std::shared_ptr<const source_client::SourceAnchor> anchor{};
};

class RunTemporaries;

/// What every job of one accepted source session reads: built once when the
/// host accepts, then shared read-only by the job tasks.
struct ConnectSession {
  /// The `--kb-map` byte budget; absent without the option.
  std::optional<std::uint64_t> kb_map;
  std::string client_id;
  source_client::CapabilityKeySet capability_keys;
  source_client::SourceClientConfig config;
  /// "orvel-source-runs" in the system temporary directory; created, with
  /// each job's directory inside, only when a job needs it.
  std::filesystem::path run_dir;
  /// Who removes the jobs' directories under `run_dir`; none where nothing
  /// needs removing (tests that make no directory).
  std::shared_ptr<RunTemporaries> temporaries;
  /// The conversations' clock.
  std::shared_ptr<const source_client::Clock> clock;
  /// Exactly the sources the hello advertised, by id in byte order.
  std::map<std::string, AttachableSource, std::less<>> attached_sources;
};

/// The name the terminal shows for a source: its display name when the
/// session attached it, else the id itself.
inline std::string source_display_name(const ConnectSession& session, std::string_view source_id) {
  auto it = session.attached_sources.find(source_id);
  return it == session.attached_sources.end() ? std::string(source_id) : it->second.name;
}

}  // namespace orvel::tamsy
