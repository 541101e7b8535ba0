#include "lib/plexa-source-client/preparation/preparation.h"

#include <utility>

#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/preparation/digest.h"

namespace orvel::source_client {

using plexa::source::AdvertisedSourceV1;
using plexa::source::SourceErrorCodeV1;
using plexa::source::SourceKindV1;
using plexa::source::SourceToolNameV1;

std::vector<SourceToolNameV1> source_tools(SourceKindV1 kind) {
  std::vector<SourceToolNameV1> tools = {SourceToolNameV1::source_list, SourceToolNameV1::source_search,
                                         SourceToolNameV1::source_read, SourceToolNameV1::source_structure};
  if (kind == SourceKindV1::obsidian) tools.push_back(SourceToolNameV1::obsidian_links);
  if (kind == SourceKindV1::git) {
    tools.push_back(SourceToolNameV1::git_diff);
    tools.push_back(SourceToolNameV1::git_history);
  }
  return tools;
}

AdvertisedSourceV1 advertised_source(const SourceEntry& entry, const std::string& source_id) {
  return {source_id, entry.kind, source_tools(entry.kind), adapter_policy_hash(entry.policy, entry.kind),
          std::nullopt};
}

Expected<std::filesystem::path, ToolRefusal> resolve_registered_root(const FileSystem& fs,
                                                                     const std::filesystem::path& root) {
  Result<std::filesystem::path> canonical = fs.canonicalize(root);
  if (!canonical) {
    return make_refusal(SourceErrorCodeV1::source_unavailable, "the registered local root does not resolve",
                        std::nullopt, std::nullopt, std::nullopt);
  }
  return std::move(canonical).value();
}

Expected<AdvertisedSourceV1, ToolRefusal> prepare_source(const SourceEntry& entry, const std::string& source_id,
                                                         const FileSystem& fs, std::uint64_t max_readable_file_bytes,
                                                         std::uint64_t max_digest_entries,
                                                         std::function<bool()> stop, std::size_t lanes) {
  auto policy = compile_adapter_policy(entry.policy, entry.kind);
  if (!policy) {
    return make_refusal(SourceErrorCodeV1::source_tool_denied, policy.error().display(), source_id, std::nullopt,
                        std::nullopt);
  }
  auto root = resolve_registered_root(fs, entry.root);
  if (!root) {
    ToolRefusal refusal = std::move(root).error();
    refusal.error.source_id = source_id;
    return refusal;
  }
  Expected<std::string, ToolRefusal> digest = [&]() -> Expected<std::string, ToolRefusal> {
    if (entry.kind == SourceKindV1::git) return git_source_revision(*root, source_id);
    const WalkContext context{fs, *policy, *root, source_id, std::move(stop), max_digest_entries, lanes};
    return compute_content_digest(context, {"", "", *root}, max_readable_file_bytes);
  }();
  if (!digest) return std::move(digest).error();
  AdvertisedSourceV1 advertised = advertised_source(entry, source_id);
  advertised.content_digest = std::move(digest).value();
  return advertised;
}

}  // namespace orvel::source_client
