#include "lib/plexa-source-client/tools/tool_dispatch.h"

#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/tools/git_history.h"
#include "lib/plexa-source-client/tools/obsidian_links.h"
#include "lib/plexa-source-client/tools/source_list.h"
#include "lib/plexa-source-client/tools/source_read.h"
#include "lib/plexa-source-client/tools/source_search.h"
#include "lib/plexa-source-client/tools/source_structure.h"

namespace orvel::source_client {

using namespace plexa::source;

ToolRefusal not_served_refusal(const std::string& source_id, SourceToolNameV1 tool) {
  return make_refusal(SourceErrorCodeV1::source_tool_denied,
                      std::string(wire_name(tool)) + " is not served by this source's adapter", source_id,
                      std::nullopt, std::nullopt);
}

namespace {

ToolOutcome run_tool(const ToolCallContext& context, const SourceToolCallV1& call) {
  const std::optional<std::string>& token = call.continuation;
  if (const auto* list = std::get_if<SourceListArgumentsV1>(&call.arguments))
    return tool_source_list(context, *list, token);
  if (const auto* read = std::get_if<SourceReadArgumentsV1>(&call.arguments))
    return tool_source_read(context, *read, token);
  if (const auto* search = std::get_if<SourceSearchArgumentsV1>(&call.arguments))
    return tool_source_search(context, *search, token);
  if (const auto* structure = std::get_if<SourceStructureArgumentsV1>(&call.arguments))
    return tool_source_structure(context, *structure);
  if (const auto* links = std::get_if<ObsidianLinksArgumentsV1>(&call.arguments);
      links != nullptr && context.kind == SourceKindV1::obsidian)
    return tool_obsidian_links(context, *links);
  if (context.pin != nullptr) {
    if (const auto* diff = std::get_if<GitDiffArgumentsV1>(&call.arguments))
      return tool_git_diff(context, *context.pin, *diff);
    if (const auto* history = std::get_if<GitHistoryArgumentsV1>(&call.arguments))
      return tool_git_history(context, *context.pin, *history, token);
  }
  return not_served_refusal(context.source_id, tool_of(call.arguments));
}

}  // namespace

ToolOutcome dispatch_tool_call(const ToolCallContext& context, const SourceToolCallV1& call) {
  if (context.cancelled && context.cancelled()) return cancelled_refusal(context.source_id);
  // Every read of a pinned commit the call makes, on this thread, counts
  // against one budget, and so does every look into an alternate object
  // directory, each of which also asks whether the run was cancelled. A
  // read a bound refused is the call's answer, even where the tool passes
  // over a file it could not read: the files after it, and the answer,
  // could not be trusted to be whole.
  const GitUnpackBudget budget(kGitCallUnpackBytes, kGitCallObjectLooks, context.cancelled);
  // A pack or index cut short, by any amount, while the call may have
  // read it left zeros where the library read: nothing the call found is
  // served, whatever it says, and the call is not told as a denial.
  const GitReadCutCheck cut_check;
  ToolOutcome outcome = run_tool(context, call);
  if (cut_check.cut()) return git_error_to_source_error(GitAdapterError::mapped_file_cut(), context.source_id);
  if (budget.refusal())
    return git_error_to_source_error(allocation_refusal_error(*budget.refusal()), context.source_id);
  return outcome;
}

}  // namespace orvel::source_client
