#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/walk/walk.h"

/// The content digest that a source advertises, so that the host can tell
/// whether two machines serve the same content. It covers exactly what a run
/// could see and nothing of where the source lives, its timestamps or
/// permissions.
namespace orvel::source_client {

/// "sha256:…" over every admitted entry of the walk from `start` (the
/// root): paths, kinds, listed sizes and full contents. A file larger than
/// `oversize_bound` is still hashed in full; only its marker says so. A walk
/// that examines more than the context's max_entries gives the digest of
/// what it found, marked as unbounded.
Expected<std::string, ToolRefusal> compute_content_digest(const WalkContext& context, const ResolvedPath& start,
                                                          std::uint64_t oversize_bound);

/// The digest of a Git source: its HEAD commit, in the same domain as the
/// folder digest. The working tree is not looked at.
Expected<std::string, ToolRefusal> git_source_revision(const std::filesystem::path& root,
                                                       const std::string& source_id);

}  // namespace orvel::source_client
