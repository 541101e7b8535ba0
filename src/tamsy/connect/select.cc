#include "src/tamsy/connect/select.h"

#include <utility>

#include "src/tamsy/connect/progress.h"

namespace orvel::tamsy {

Result<SourceSelection> select_sources(const std::vector<SourceDto>& account, const source_client::PathMap& map,
                                       const std::vector<std::string>& named, const source_client::FileSystem& fs) {
  std::vector<const SourceDto*> candidates;
  if (named.empty()) {
    for (const SourceDto& source : account) candidates.push_back(&source);
  } else {
    Result<std::vector<const SourceDto*>> resolved = resolve_sources(account, named);
    if (!resolved) return std::move(resolved).error();
    candidates = std::move(resolved).value();
  }

  SourceSelection selection;
  for (const SourceDto* source : candidates) {
    auto entry = map.sources.find(source->id);
    if (entry == map.sources.end()) {
      selection.skipped.push_back({source->id, source->display_name, kAddedElsewhere});
    } else if (!fs.canonicalize(entry->second.root)) {
      selection.skipped.push_back({source->id, source->display_name, kFolderGone});
    } else {
      selection.attachable.push_back({source->id, source->display_name, entry->second});
    }
  }
  if (!selection.attachable.empty()) return selection;
  if (selection.skipped.empty() && named.empty())
    return Error("no sources registered yet. Add one with `orvel tamsy source add <path> --name <name>`.");
  std::string list;
  for (const SkippedSource& skipped : selection.skipped) {
    if (!list.empty()) list += ", ";
    list += cut_line(skipped.name) + " (" + std::string(skipped.reason) + ")";
  }
  return Error("nothing to attach: " + list + ".");
}

std::string attach_label(const std::string& id, const std::string& name) {
  return cut_line(source_label(SourceRef{id, name}));
}

Status print_attach_plan(Output& out, const SourceSelection& selection) {
  std::vector<std::string> labels;
  for (const AttachableSource& source : selection.attachable) labels.push_back(attach_label(source.id, source.name));
  if (Status written = out.write("attaching " + join_source_names(labels) + "\n"); !written) return written;
  for (const SkippedSource& skipped : selection.skipped)
    if (Status written = out.write("skipping " + attach_label(skipped.id, skipped.name) + " — " +
                                   std::string(skipped.reason) + "\n");
        !written)
      return written;
  return {};
}

}  // namespace orvel::tamsy
