#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-protocol/source/tool_name.h"
#include "src/program/output.h"

/// The terminal's view of the jobs of a source session: one line per job
/// event. Refusals themselves travel to the host; here a refused call shows
/// only as "not permitted".
namespace orvel::tamsy {

/// The run is registered and acknowledged.
struct Reviewing {
  /// Display names of the granted sources, in grant order.
  std::vector<std::string> names;
};

/// One tool call of the conversation ended.
struct ToolActivity {
  /// The display name of the call's source.
  std::string detail;
  bool denied = false;
  plexa::source::SourceToolNameV1 tool = plexa::source::SourceToolNameV1::source_list;
};

/// A knowledge-base map is ready for the first turn.
struct KbMapLine {
  std::string name;
  std::string source_id;
  std::string sha256_hex;
  std::uint64_t bytes = 0;
};

/// The job ended; always its last line.
struct Finished {
  std::uint32_t lookups = 0;
  plexa::source::SourceJobStatusV1 status = plexa::source::SourceJobStatusV1::failed;
};

/// The session stopped serving a source, told once however many jobs and
/// calls meet it.
struct SourceLost {
  std::string name;
  /// Why, in the words of the jobs' error ("its folder changed since the
  /// session attached it").
  std::string reason;
};

using JobProgress = std::variant<Reviewing, ToolActivity, KbMapLine, Finished, SourceLost>;

/// The line of `progress`, line feed included; what the sources and the
/// host named in it stays on the line (see `one_line`).
std::string job_progress_line(const JobProgress& progress);

/// Writes that one line; the writer's error unchanged.
Status write_job_progress(Output& out, const JobProgress& progress);

/// "nothing", "a", "a and b", "a, b and c", each name shown `one_line`.
std::string join_source_names(const std::vector<std::string>& names);

}  // namespace orvel::tamsy
