#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-source-client/admission/path_map.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "src/program/output.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/source_records.h"

/// Which of the account's sources this machine serves in a session, and
/// what the user is told about each of them before it opens.
namespace orvel::tamsy {

/// An account source this machine cannot serve, and why.
struct SkippedSource {
  std::string id;
  std::string name;
  std::string_view reason;
};

inline constexpr std::string_view kAddedElsewhere = "it was added on another machine";
inline constexpr std::string_view kFolderGone = "the folder it was added from is no longer there";

/// Both lists in the order of the candidates.
struct SourceSelection {
  std::vector<AttachableSource> attachable;
  std::vector<SkippedSource> skipped;
};

/// The `--source` values resolved against the account (every account
/// source without any), split by whether this machine has the folder. Fails
/// when nothing is left to attach.
Result<SourceSelection> select_sources(const std::vector<SourceDto>& account, const source_client::PathMap& map,
                                       const std::vector<std::string>& named, const source_client::FileSystem& fs);

/// "{name} ({short id})" on one line.
std::string attach_label(const std::string& id, const std::string& name);

/// The "attaching …" line, then one "skipping …" line per skipped source.
Status print_attach_plan(Output& out, const SourceSelection& selection);

}  // namespace orvel::tamsy
