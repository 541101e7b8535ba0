#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/tools/locked.h"

namespace orvel::source_client {

/// The content hash of the first read of each file in a run, keyed by the
/// source id, a NUL and the logical path: a file that changes while a run
/// reads it cannot hand the run two versions to quote as one.
using ReadLedger = Locked<std::map<std::string, std::string, std::less<>>>;

/// Records the first hash of a path; a later read with another hash is
/// refused (`source_changed`, no source id: the caller knows the call's),
/// and the first hash stays. A diff chunk names what it `compared` (two
/// commits, or the frozen patch) and is keyed apart, after another NUL: its
/// text never equals the file's, and a pinned commit cannot change, so a
/// read and a diff of one path must not refuse each other.
Expected<void, ToolRefusal> record_read_digest(ReadLedger& ledger, std::string_view source_id,
                                               std::string_view logical_path, std::string_view content_hash,
                                               std::string_view compared = {});

}  // namespace orvel::source_client
