#include "src/tamsy/connect/progress.h"

#include <array>
#include <string_view>

#include "lib/base/overloaded.h"

namespace orvel::tamsy {

using plexa::source::SourceJobStatusV1;

namespace {

// By tool, in the order of the tool names.
constexpr std::array<std::string_view, 7> kActivityWords = {
    "looking through folders", "searching",          "reading",          "skimming",
    "following links",         "comparing changes",  "reading history",
};

std::string_view status_word(SourceJobStatusV1 status) {
  switch (status) {
    case SourceJobStatusV1::completed:
      return "done";
    case SourceJobStatusV1::cancelled:
      return "stopped";
    case SourceJobStatusV1::failed:
      break;
  }
  return "could not finish";
}

}  // namespace

std::string join_source_names(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  std::string text = one_line(names.front());
  for (std::size_t i = 1; i < names.size(); ++i) {
    text += i + 1 == names.size() ? " and " : ", ";
    text += one_line(names[i]);
  }
  return text;
}

std::string job_progress_line(const JobProgress& progress) {
  const std::string line = std::visit(
      Overloaded{
          [](const Reviewing& p) { return "  reviewing " + join_source_names(p.names); },
          [](const ToolActivity& p) {
            std::string line = "  " + p.detail + " · ";
            line += kActivityWords[static_cast<std::size_t>(p.tool)];
            if (p.denied) line += " — not permitted";
            return line;
          },
          [](const KbMapLine& p) {
            return "kb map  " + p.name + " (" + p.source_id + ")  " + std::to_string(p.bytes) + " bytes  sha256 " +
                   p.sha256_hex;
          },
          [](const SourceLost& p) {
            return "no longer serving " + p.name + ": " + p.reason +
                   "; restart `orvel tamsy connect` to serve the folder as it is now";
          },
          [](const Finished& p) {
            std::string line = "  ";
            line += status_word(p.status);
            line += " after " + std::to_string(p.lookups) + " lookup";
            if (p.lookups != 1) line += "s";
            return line;
          },
      },
      progress);
  // Names and details are the sources' and the host's words.
  std::string text;
  append_line(text, line);
  return text;
}

Status write_job_progress(Output& out, const JobProgress& progress) { return out.write(job_progress_line(progress)); }

}  // namespace orvel::tamsy
