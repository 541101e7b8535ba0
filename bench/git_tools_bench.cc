// git.history of a busy path beside `git log --first-parent --format=%H --
// PATH`, and git.diff of two distant commits beside `git diff --no-renames A
// B`, on the same repository in the same run, warm: both times and their
// ratios. Neither tool should be slower than git (ratio at most 1.0).
//
//   git_tools_bench [REPO PATH BASE HEAD]
//
// Without arguments it makes a repository of 2,000 commits with
// `git fast-import` (3,000 files, changes among 400 of them, one path changed
// in every third commit), so that both sides of each pair do the same work:
// git.history visits at most 2,000 commits and git.diff returns at most 500
// chunks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/tools/git_history.h"
#include "lib/plexa-source-client/tools/git_pin.h"

namespace {

using namespace orvel::source_client;
using orvel::plexa::source::GitDiffArgumentsV1;
using orvel::plexa::source::GitHistoryArgumentsV1;

struct Subject {
  std::filesystem::path repo;
  std::string path = "src/core/busy.c";
  std::string base = "main~1999";
  std::string head = "main";
};
Subject subject;

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

std::string run_git(std::vector<std::string> args, std::string input = "") {
  return orvel::bench::run_git(subject.repo, scratch().root(), std::move(args), std::move(input));
}

std::string file_text(unsigned file, unsigned version) {
  std::string text;
  for (unsigned line = 0; line < 40; ++line) {
    text += "line " + std::to_string(line) + " of file " + std::to_string(file);
    // Each version changes a few lines of its own.
    if ((line + version) % 13 == 0) text += " changed in version " + std::to_string(version);
    text += "\n";
  }
  return text;
}

std::string file_path(unsigned file) {
  return "src/dir" + std::to_string(file % 60) + "/file" + std::to_string(file) + ".c";
}

void blob(std::string& stream, const std::string& path, const std::string& text) {
  stream += "M 100644 inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
}

void make_repository() {
  subject.repo = scratch().mkdir("repo");
  run_git({"init", "-q", "-b", "main", "."});
  std::string stream;
  std::uint32_t random = 12345;
  for (unsigned commit = 0; commit < 2000; ++commit) {
    stream += "commit refs/heads/main\n";
    const std::string when = std::to_string(1600000000 + commit * 60) + " +0000\n";
    stream += "author A <a@example.com> " + when + "committer A <a@example.com> " + when;
    const std::string message = "change " + std::to_string(commit);
    stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
    if (commit == 0) {
      for (unsigned file = 0; file < 3000; ++file) blob(stream, file_path(file), file_text(file, 0));
    }
    for (int n = 0; n < 2; ++n) {
      random = random * 1103515245u + 12345u;
      const unsigned file = (random >> 8) % 400;
      blob(stream, file_path(file), file_text(file, commit + 1));
    }
    if (commit % 3 == 0) blob(stream, subject.path, file_text(9999, commit));
    stream += "\n";
  }
  run_git({"fast-import", "--quiet"}, stream);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The pinned repository, every result of a call returned: git.history then
/// visits as many commits as git.
struct BenchRun : orvel::bench::PinnedGitRun {
  BenchRun() : PinnedGitRun(subject.repo, pin_at_head(), std::numeric_limits<std::uint32_t>::max()) {}

  static PinOptions pin_at_head() {
    PinOptions options;
    options.revision = subject.head;
    return options;
  }
};

void report(benchmark::State& state, const char* what, double ours, double git, const std::string& detail) {
  state.counters[std::string(what) + "_s"] = ours;
  state.counters[std::string("git_") + what + "_s"] = git;
  state.counters[std::string(what) + "_ratio"] = ours / git;
  std::printf("%s: %.4f s, git %.4f s, ratio %.2f (%s)\n", what, ours, git, ours / git, detail.c_str());
}

void BM_GitToolsBesideGit(benchmark::State& state) {
  for (auto _ : state) {
    BenchRun run;
    std::size_t commits = 0;
    const double history = orvel::bench::best_of(5, [&] {
      const auto start = std::chrono::steady_clock::now();
      ReadLedger ledger;
      auto out = tool_git_history(run.context(ledger), run.pin,
                                  GitHistoryArgumentsV1{subject.path, std::numeric_limits<std::uint32_t>::max()},
                                  std::nullopt);
      const double s = seconds_since(start);
      if (!out) std::abort();
      commits = std::get<orvel::plexa::source::SourceCommitsPayloadV1>(out->result.payload).commits.size();
      return s;
    });
    std::size_t git_commits = 0;
    const double git_log = orvel::bench::best_of(5, [&] {
      const auto start = std::chrono::steady_clock::now();
      const std::string out = run_git({"log", "--first-parent", "--format=%H", subject.head, "--", subject.path});
      const double s = seconds_since(start);
      git_commits = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
      return s;
    });
    report(state, "history", history, git_log,
           std::to_string(commits) + " commits, git " + std::to_string(git_commits) + ", at most " +
               std::to_string(kMaxHistorySteps) + " visited");

    std::size_t chunks = 0;
    const double diff = orvel::bench::best_of(5, [&] {
      const auto start = std::chrono::steady_clock::now();
      // A run records each chunk once; a fresh ledger keeps every call alike.
      ReadLedger ledger;
      auto out = tool_git_diff(run.context(ledger), run.pin,
                               GitDiffArgumentsV1{subject.base, subject.head, std::nullopt, false, 500});
      const double s = seconds_since(start);
      if (!out) {
        std::fprintf(stderr, "diff: %s\n", out.error().error.message.c_str());
        std::abort();
      }
      chunks = out->evidence.size();
      return s;
    });
    std::size_t files = 0;
    const double git_diff = orvel::bench::best_of(5, [&] {
      const auto start = std::chrono::steady_clock::now();
      const std::string out = run_git({"diff", "--no-renames", subject.base, subject.head});
      const double s = seconds_since(start);
      files = 0;
      for (std::size_t at = out.find("diff --git "); at != std::string::npos; at = out.find("\ndiff --git ", at + 1))
        ++files;
      return s;
    });
    report(state, "diff", diff, git_diff, std::to_string(chunks) + " chunks, git " + std::to_string(files) + " files");
  }
}
BENCHMARK(BM_GitToolsBesideGit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc == 5) {
    subject = {argv[1], argv[2], argv[3], argv[4]};
  } else {
    make_repository();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
