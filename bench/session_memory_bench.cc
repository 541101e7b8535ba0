// What a long `orvel tamsy connect` session costs the process's memory as
// it serves job after job, as an agent's day drives it: one session serving
// a Git repository and a folder to a loopback Tamsy host, 2,000 jobs in all,
// 17 of them live at any time (more than the session has workers, so calls
// wait their turn), each replaced by a new one as it ends. Each job grants
// both sources and makes 24 turns of five ordinary calls (reads, searches,
// listings, a file's history, the tools of both sources in turn), about
// 120 calls a job, before it answers. Every 100 jobs it prints the
// program's resident memory (VmRSS) and its anonymous part (RssAnon) while
// jobs still run, then how much the anonymous memory grew past its level at
// a quarter of the run. A session whose memory follows its live jobs holds
// that growth near zero; one that keeps every job it has served grows with
// the count.
//
// Every job must end completed with each call answered and each read
// answered with the file's own text; anything else is reported as a fault.
//
//   build-bench/bench/session_memory_bench [path/to/orvel] [--jobs N]
//       [--live N] [--calls N]
//
// --live sets the jobs live at once, --calls the calls of each turn.
// Build the release preset first (its program is the default).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/git_bench_repositories.h"
#include "bench/process_bench.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/frame_builders.h"
#include "test/support/job_swarm.h"
#include "test/support/orvel_process.h"
#include "test/support/source_builders.h"

namespace {

namespace fs = std::filesystem;
namespace ps = orvel::plexa::source;
namespace ts = orvel::test_support;
using orvel::testing::JobSwarm;

constexpr int kTurns = 24;
constexpr int kReportEvery = 100;

const std::string kGitSource = "src-git";
const std::string kFolderSource = "src-notes";
/// What a read of each source's file must answer with.
const std::string kGitFile = "src/dir7/file7.c";
const std::string kGitFileLine = "line 0 of file 7";
const std::string kFolderFile = "notes/today.md";
const std::string kFolderText = "fixed the parser in the morning";

/// A field of /proc/PID/status, in KiB; -1 once the process is gone.
long status_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

ps::SourceToolCallV1 tool_call(std::string call_id, const std::string& source, ps::SourceToolArgumentsV1 arguments,
                               int evidence = 1) {
  ps::SourceToolCallV1 call = ts::make_tool_call(call_id);
  call.source_id = source;
  call.revision_id = "rev-" + source;
  call.arguments = std::move(arguments);
  call.evidence_ids.clear();
  for (int i = 0; i < evidence; ++i) call.evidence_ids.push_back(call_id + "-ev-" + std::to_string(i));
  return call;
}

/// The `index`th ordinary call of a job, the tools of both sources taken in
/// turn. The call ids name what a read must answer with.
ps::SourceToolCallV1 ordinary_call(int index, const std::string& n) {
  switch (index % 7) {
    case 0:
      return tool_call("search-git-" + n, kGitSource,
                       ps::SourceSearchArgumentsV1{"changed in version 17\\b", std::nullopt, 20}, 20);
    case 1:
      return tool_call("read-folder-" + n, kFolderSource,
                       ps::SourceReadArgumentsV1{kFolderFile, std::nullopt, std::nullopt});
    case 2:
      return tool_call("history-git-" + n, kGitSource, ps::GitHistoryArgumentsV1{"src/busy.c", 20});
    case 3:
      return tool_call("search-folder-" + n, kFolderSource, ps::SourceSearchArgumentsV1{"parser", std::nullopt, 20},
                       20);
    case 4:
      return tool_call("read-git-" + n, kGitSource, ps::SourceReadArgumentsV1{kGitFile, std::nullopt, std::nullopt});
    case 5:
      return tool_call("list-folder-" + n, kFolderSource, ps::SourceListArgumentsV1{std::nullopt, 2, 100}, 0);
    default:
      return tool_call("list-git-" + n, kGitSource, ps::SourceListArgumentsV1{std::nullopt, 2, 100}, 0);
  }
}

/// A job of `calls_per_turn` calls a turn, with a grant whose budget takes
/// every one of them: a call refused for the budget would be a fault.
JobSwarm::Script ordinary_job(int calls_per_turn) {
  JobSwarm::Script script;
  script.sources = {{kFolderSource, "rev-" + kFolderSource}, {kGitSource, "rev-" + kGitSource}};
  int index = 0;
  for (int turn = 1; turn <= kTurns; ++turn) {
    std::vector<ps::SourceToolCallV1> calls;
    for (int k = 0; k < calls_per_turn; ++k, ++index)
      calls.push_back(ordinary_call(index, std::to_string(turn) + "-" + std::to_string(k)));
    script.turns.push_back(std::move(calls));
  }
  ps::SourceToolBudgetV1 budget = orvel::test_support::make_budget();
  budget.max_tool_calls = static_cast<std::uint32_t>(index);
  budget.max_returned_bytes = 64 * 1024 * 1024;
  script.budget = budget;
  return script;
}

/// Reads whose answer lacks the file's text, as the host receives them.
class ReadCheck {
 public:
  void look(const orvel::testing::ClientMessage& message) {
    if (!message.frame) return;
    const auto* frame = std::get_if<ps::SourceJobFrameV1>(&*message.frame);
    const auto* turn = frame ? std::get_if<ps::SourceJobModelTurnV1>(frame) : nullptr;
    if (!turn) return;
    // Each turn carries the whole conversation: only the answers after the
    // model's last message are new.
    std::size_t first_new = 0;
    for (std::size_t i = 0; i < turn->messages.size(); ++i)
      if (turn->messages[i].role == ps::SourceJobRoleV1::assistant) first_new = i + 1;
    for (std::size_t i = first_new; i < turn->messages.size(); ++i) {
      const ps::SourceJobMessageV1& m = turn->messages[i];
      if (m.role != ps::SourceJobRoleV1::tool || !m.call_id) continue;
      const std::string& id = *m.call_id;
      const std::string_view expected = id.starts_with("read-git-")      ? kGitFileLine
                                        : id.starts_with("read-folder-") ? kFolderText
                                                                         : std::string_view();
      if (expected.empty()) continue;
      ++checked_;
      if (m.content.find(expected) == std::string::npos) ++wrong_;
    }
  }
  long checked() const { return checked_; }
  long wrong() const { return wrong_; }

 private:
  std::atomic<long> checked_{0};
  std::atomic<long> wrong_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const std::string orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  int total_jobs = 2000;
  int calls_per_turn = 5;
  int live_jobs = 17;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--jobs" && i + 1 < argc) total_jobs = std::atoi(argv[++i]);
    if (std::string_view(argv[i]) == "--calls" && i + 1 < argc) calls_per_turn = std::atoi(argv[++i]);
    if (std::string_view(argv[i]) == "--live" && i + 1 < argc) live_jobs = std::atoi(argv[++i]);
  }

  orvel::source_client::testing::TempTree scratch;
  const fs::path home = scratch.path("home");
  const fs::path repo = orvel::bench::make_history(scratch.path("repo"), home, 300, 40);
  orvel::bench::run_git(repo, home, {"reset", "-q", "--hard"});
  const fs::path folder = scratch.path("folder");
  fs::create_directories(folder / "notes");
  std::ofstream(folder / "notes" / "today.md") << "# Today\n" << kFolderText << "\n";
  std::ofstream(folder / "notes" / "ideas.md") << "parser ideas\n";

  orvel::testing::Sandbox sandbox;
  sandbox.use_binary(orvel_binary);
  orvel::testing::FakeTamsyHost host;
  sandbox.use_services(host.service());
  sandbox.set_env("ORVEL_TOKEN", "bench-token");
  orvel::testing::SourceJson git;
  git.id = kGitSource;
  git.display_name = "repo";
  git.kind = "git";
  orvel::testing::SourceJson notes;
  notes.id = kFolderSource;
  notes.display_name = "notes";
  host.set_sources(orvel::testing::FakeReply::json(200, orvel::testing::source_list_json({git, notes})));
  const nlohmann::ordered_json here = {{kGitSource, {{"root", repo.string()}, {"kind", "git"}}},
                                       {kFolderSource, {{"root", folder.string()}, {"kind", "directory"}}}};
  std::ofstream(sandbox.root() / "orvel-home" / "source-path-map.json")
      << nlohmann::ordered_json{{"schema", 1}, {"sources", here}}.dump();
  auto swarm = std::make_shared<JobSwarm>(host.signer(), 0, "");
  auto reads = std::make_shared<ReadCheck>();
  // The responder runs on the host's one thread.
  host.set_responder([swarm, reads](const orvel::testing::ClientMessage& m) {
    reads->look(m);
    return swarm->respond(m);
  });

  orvel::testing::OrvelProcess process(sandbox, {"tamsy", "connect"});
  if (!process.wait_for_output("attached.", std::chrono::minutes(2))) {
    std::fprintf(stderr, "the program did not attach: %s\n", process.err().c_str());
    return 1;
  }
  const pid_t pid = process.pid();
  std::printf("one session, %d jobs of %d turns of %d calls, %d live at a time\n", total_jobs, kTurns, calls_per_turn,
              live_jobs);
  std::printf("attached: resident %.1f MiB, anonymous %.1f MiB\n", mib(status_kib(pid, "VmRSS")),
              mib(status_kib(pid, "RssAnon")));
  std::printf("%8s %10s %14s %15s\n", "jobs", "calls", "resident MiB", "anonymous MiB");
  std::fflush(stdout);

  bool stalled = false;
  long anon_at_quarter = -1;
  long anon_last = -1;
  for (int job = 0; job < total_jobs && !stalled; ++job) {
    // The next job as soon as one of the live ones has ended.
    stalled = !swarm->wait_until_open_at_most(live_jobs - 1, std::chrono::minutes(5));
    if (stalled) break;
    host.send(swarm->dispatch("job-" + std::to_string(job), ordinary_job(calls_per_turn)));
    const int dispatched = job + 1;
    if (dispatched % kReportEvery != 0) continue;
    const long resident = status_kib(pid, "VmRSS");
    anon_last = status_kib(pid, "RssAnon");
    if (anon_at_quarter < 0 && dispatched >= total_jobs / 4) anon_at_quarter = anon_last;
    std::printf("%8d %10zu %14.1f %15.1f\n", dispatched, swarm->calls_answered(), mib(resident), mib(anon_last));
    std::fflush(stdout);
  }
  const bool finished = !stalled && swarm->wait_until_all_cleaned_up(std::chrono::minutes(5));
  std::printf("after every job ended: resident %.1f MiB, anonymous %.1f MiB\n", mib(status_kib(pid, "VmRSS")),
              mib(status_kib(pid, "RssAnon")));
  if (anon_at_quarter >= 0)
    std::printf("anonymous growth while jobs ran, past a quarter of the run: %+.1f MiB\n",
                mib(anon_last - anon_at_quarter));
  process.interrupt();
  process.wait();

  int errors = 0;
  int incomplete = 0;
  std::map<std::string, int> error_kinds;
  for (const auto& [job_id, record] : swarm->records()) {
    if (!record.result) ++incomplete;
    for (const std::string& answer : record.answers)
      if (answer.starts_with("error")) {
        ++errors;
        ++error_kinds[answer];
      }
  }
  for (const auto& [kind, count] : error_kinds) std::printf("  %d× %s\n", count, kind.c_str());
  const std::vector<std::string> faults = swarm->faults();
  std::printf("reads checked against their files: %ld, wrong %ld; calls answered with an error: %d\n",
              reads->checked(), reads->wrong(), errors);
  if (!finished || !faults.empty() || incomplete > 0 || errors > 0 || reads->wrong() > 0) {
    std::printf("FAULT: %s; %d jobs without a result\n", finished ? "frames went missing or came twice" : "the jobs did not all end",
                incomplete);
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i) std::printf("  %s\n", faults[i].c_str());
    return 1;
  }
  return 0;
}
