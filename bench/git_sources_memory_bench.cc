// What serving many Git sources at once costs the process's memory: 80
// repositories, each read by two jobs at once (160 in all), each job
// pinning its repository and making the calls of a short run (a search
// that reads every file, a read, a listing). It prints the resident memory
// while every job is live, the process's peak, and what stays resident once
// every job has ended and its pin is gone.
//
//   git_sources_memory_bench
//
// Each repository's 48 files are stored as changes of 600 KiB bases, so
// that reading them fills the cache of delta bases libgit2 keeps for each
// pack, as reading a real history does.
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace {

using namespace orvel::source_client;
namespace ps = orvel::plexa::source;
namespace pw = orvel::source_client::testing;

constexpr int kSources = 80;
constexpr int kJobsPerSource = 2;
constexpr int kFiles = 48;
constexpr std::size_t kBaseBytes = 600u << 10;

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

/// A pack of `kFiles` files, each a change of a base of its own, and its
/// commit (raw id).
std::pair<pw::PackWriter, std::string> files_on_bases() {
  pw::PackWriter pack;
  std::string tree;
  for (int i = 0; i < kFiles; ++i) {
    std::string base;
    for (int line = 0; base.size() < kBaseBytes; ++line)
      base += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
    std::string base_id(20, '\1');
    base_id[0] = static_cast<char>(i);
    const std::size_t at = pack.add_whole(pw::PackType::Blob, base, base_id);
    const std::string added = "needle " + std::to_string(i) + "\n";
    const std::string file = base.substr(0, 1024) + added;
    const std::string id = pw::git_object_id("blob", file);
    pack.add_delta(at, pw::delta_header(base.size(), file.size()) + pw::delta_copy(0, 1024) + pw::delta_insert(added),
                   id);
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    tree += pw::raw_tree_entry("100644", name, id);
  }
  const std::string tree_id = pw::git_object_id("tree", tree);
  pack.add_whole(pw::PackType::Tree, tree, tree_id);
  const std::string commit = pw::commit_object(pw::hex_of(tree_id), "", "c");
  const std::string commit_id = pw::git_object_id("commit", commit);
  pack.add_whole(pw::PackType::Commit, commit, commit_id);
  return {std::move(pack), commit_id};
}

/// A field of /proc/self/status, in MiB.
long status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10) / 1024;
  return -1;
}

long heap_in_use_mib() { return static_cast<long>(mallinfo2().uordblks >> 20); }

/// Resident memory now: in all, of the heap and other anonymous memory,
/// and of mapped files (packs and their indexes), and the heap in use.
std::string resident() {
  return std::to_string(status_mib("VmRSS")) + " MiB (anonymous " + std::to_string(status_mib("RssAnon")) +
         ", files " + std::to_string(status_mib("RssFile")) + ", heap in use " + std::to_string(heap_in_use_mib()) +
         ")";
}

void call(orvel::bench::PinnedGitRun& run, const char* name, ps::SourceToolArgumentsV1 arguments) {
  ReadLedger ledger;
  ToolCallContext context = run.context(ledger);
  ps::SourceToolCallV1 tool_call;
  tool_call.call_id = name;
  tool_call.source_id = "src-1";
  tool_call.revision_id = "rev-1";
  tool_call.arguments = std::move(arguments);
  tool_call.evidence_ids = run.evidence_ids;
  const ToolOutcome out = dispatch_tool_call(context, tool_call);
  if (!out) {
    std::fprintf(stderr, "%s: %s\n", name, out.error().error.message.c_str());
    std::abort();
  }
}

}  // namespace

int main() {
  const auto [pack, head] = files_on_bases();
  std::vector<std::filesystem::path> repos;
  for (int i = 0; i < kSources; ++i) {
    const std::filesystem::path repo = scratch().path("repo-" + std::to_string(i));
    std::filesystem::create_directories(repo);
    orvel::bench::run_git(repo, scratch().path("home"), {"init", "-q", "-b", "main", "."});
    pack.write(repo / ".git/objects/pack");
    std::ofstream(repo / ".git/refs/heads/main") << pw::hex_of(head) << "\n";
    repos.push_back(repo);
  }
  const std::string before = resident();

  std::string live;
  std::barrier all_live(kSources * kJobsPerSource, [&]() noexcept { live = resident(); });
  std::vector<std::thread> jobs;
  for (int i = 0; i < kSources * kJobsPerSource; ++i) {
    jobs.emplace_back([&, repo = repos[static_cast<std::size_t>(i / kJobsPerSource)]] {
      {
        PinOptions options;
        options.capture_uncommitted = false;
        orvel::bench::PinnedGitRun run(repo, options, 100);
        call(run, "search", ps::SourceSearchArgumentsV1{"needle", std::nullopt, 100});
        call(run, "read", ps::SourceReadArgumentsV1{"f00.txt", std::nullopt, std::nullopt});
        call(run, "list", ps::SourceListArgumentsV1{std::nullopt, 1, 100});
        all_live.arrive_and_wait();
      }
    });
  }
  for (std::thread& job : jobs) job.join();
  std::printf("%d Git sources, %d jobs at once\n", kSources, kSources * kJobsPerSource);
  std::printf("%-32s %s\n", "resident before the jobs", before.c_str());
  std::printf("%-32s %s\n", "resident with every job live", live.c_str());
  std::printf("%-32s %ld MiB\n", "peak resident", status_mib("VmHWM"));
  std::printf("%-32s %s\n", "resident after every job ended", resident().c_str());
  return 0;
}
