// `orvel tamsy connect` serving Git sources to a loopback Tamsy host, the
// program pinned to one core (so that its session has two workers), as a
// busy host drives it: jobs whose model asks, turn after turn, for given
// calls on given sources. Four cases, each in sessions of their own:
//
// --cliff   what a call costs as the sources outnumber 16: 16, 17, 40 and
//           100 ordinary repositories (20,000 files, 600 commits, copies
//           sharing one pack), 4 jobs a source, each a search, a history, a
//           diff and a read of its source, the same work per source at
//           every count; then 16, 17 and 40 repositories slow to open
//           (32,767 alternate object directories each) with cheap reads
//           (a read, a listing, twice). Each row prints calls per second,
//           the p50 and p90 of a turn's wait (the tool-use response leaving
//           the host to the job's next turn arriving), the program's
//           processor time per call, the share of the wall time it was busy
//           (below 100% it waited on something other than its core), and
//           both costs relative to 16 sources.
// --fair    16 jobs of 2 searches, each of a hostile repository of its own
//           (every search ends at its look budget), dispatched at once,
//           then one ordinary job of 2 searches of 20,000 files: when each
//           is answered. Then 8 hostile jobs beside the ordinary one.
// --stop    16 hostile jobs with their calls in flight, then Ctrl-C (SIGINT)
//           or the host's close: how long the program takes to exit; the
//           same with ordinary searches for comparison.
// --memory  80 sources (48 files each, stored as changes of 600 KiB bases),
//           160 jobs dispatched at once, each a search reading every file,
//           a read and a listing: the program's resident memory sampled
//           while served, its peak (VmHWM), and what stays once every job
//           has ended.
// --repack  one repository (2,000 files, 60 commits) that a developer
//           commits to, amends and repacks 120 times (`git repack -adb`,
//           then `git multi-pack-index write`) while jobs overlap: every
//           ten rounds a reviewer's job of 48 reads and searches, and each
//           round a job on the new commit, dispatched before the one two
//           rounds back has ended. The packs since removed the program
//           holds open (its descriptors to deleted files below
//           objects/pack) after each round, their most, and its resident
//           memory every 20 rounds.
//
// Every case checks that each dispatched job got its result with every
// call answered (a lost frame is reported as a fault), and prints how the
// calls were answered: the hostile searches answer with their budget's
// error or a cut result, which is what they should do.
//
//   build-bench/bench/served_git_bench [path/to/orvel] [--cliff] [--fair] [--stop] [--memory] [--repack] [--quick]
//
// Build the release preset first (its program is the default). With no
// case named, all five run (about a quarter of an hour, most of it the
// cliff); --quick runs each on small repositories and counts, as a smoke
// run. The program is pinned to the last core the bench may use, and the
// bench's own threads are kept off that core.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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
using Clock = std::chrono::steady_clock;

std::string orvel_binary;
bool quick = false;
/// The commit the ordinary jobs diff against: half the history back.
std::string diff_base;

orvel::source_client::testing::TempTree& scratch() {
  static orvel::source_client::testing::TempTree tree;
  return tree;
}

fs::path home() { return scratch().path("home"); }

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double percentile_s(const std::vector<Clock::duration>& values, double p) {
  return std::chrono::duration<double>(orvel::bench::percentile(values, p)).count();
}

/// A field of /proc/PID/status, in MiB; -1 once the process is gone.
long status_mib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10) / 1024;
  return -1;
}

/// The processor time the process has used, its own and the system's for
/// it: what its calls cost, whatever else the machine runs meanwhile.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: fields count from its end.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The core the program runs on: the last one the bench may use, which the
/// bench's own threads then leave to it.
int program_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  return last;
}

/// `orvel ARGS` in `sandbox` on `core` alone: the calling thread takes that
/// core while the child starts, so that the child inherits it, then every
/// thread of the bench (the host's, the output reader the start made) is
/// given the other cores.
std::unique_ptr<orvel::testing::OrvelProcess> start_on_core(const orvel::testing::Sandbox& sandbox,
                                                            const std::vector<std::string>& args, int core) {
  cpu_set_t before;
  CPU_ZERO(&before);
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
    std::fprintf(stderr, "cannot pin to core %d\n", core);
    std::abort();
  }
  auto process = std::make_unique<orvel::testing::OrvelProcess>(sandbox, args);
  cpu_set_t others = before;
  if (CPU_COUNT(&others) > 1) CPU_CLR(core, &others);
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof others, &others);
  return process;
}

/// Whether the process runs still: neither gone nor ended and unreaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z' && text[end + 2] != 'X';
}

std::string source_id(std::size_t i) { return "src-" + std::to_string(i); }
std::string revision_of(const std::string& source) { return "rev-" + source; }

/// A call on `source` that may cite up to `evidence` records (every tool
/// but a listing must be given at least one id).
ps::SourceToolCallV1 tool_call(std::string call_id, const std::string& source, ps::SourceToolArgumentsV1 arguments,
                               int evidence = 1) {
  ps::SourceToolCallV1 call = ts::make_tool_call(call_id);
  call.source_id = source;
  call.revision_id = revision_of(source);
  call.arguments = std::move(arguments);
  call.evidence_ids.clear();
  for (int i = 0; i < evidence; ++i) call.evidence_ids.push_back(call_id + "-ev-" + std::to_string(i));
  return call;
}

/// A job on one source, one call a turn.
JobSwarm::Script one_source_job(const std::string& source, std::vector<ps::SourceToolCallV1> calls) {
  JobSwarm::Script script;
  script.sources = {{source, revision_of(source)}};
  for (ps::SourceToolCallV1& call : calls) script.turns.push_back({std::move(call)});
  return script;
}

/// `orvel tamsy connect` serving `repos` as Git sources src-0, src-1…, on
/// one core, attached; the host plays `swarm`'s jobs.
class Served {
 public:
  explicit Served(const std::vector<fs::path>& repos) {
    sandbox_.use_binary(orvel_binary);
    sandbox_.use_services(host_.service());
    sandbox_.set_env("ORVEL_TOKEN", "bench-token");
    std::vector<orvel::testing::SourceJson> account;
    nlohmann::ordered_json here = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < repos.size(); ++i) {
      orvel::testing::SourceJson source;
      source.id = source_id(i);
      source.display_name = "repo " + std::to_string(i);
      source.kind = "git";
      account.push_back(source);
      here[source.id] = {{"root", repos[i].string()}, {"kind", "git"}};
    }
    host_.set_sources(orvel::testing::FakeReply::json(200, orvel::testing::source_list_json(account)));
    std::ofstream(sandbox_.root() / "orvel-home" / "source-path-map.json")
        << nlohmann::ordered_json{{"schema", 1}, {"sources", here}}.dump();
    host_.set_responder([swarm = swarm_](const orvel::testing::ClientMessage& m) { return swarm->respond(m); });
    const Clock::time_point start = Clock::now();
    process_ = start_on_core(sandbox_, {"tamsy", "connect"}, program_core());
    if (!process_->wait_for_output("attached.", std::chrono::minutes(10))) {
      std::fprintf(stderr, "the program did not attach: %s\n", process_->err().c_str());
      std::exit(1);
    }
    attach_s_ = seconds_between(start, Clock::now());
  }

  JobSwarm& swarm() { return *swarm_; }
  orvel::testing::FakeTamsyHost& host() { return host_; }
  orvel::testing::OrvelProcess& process() { return *process_; }
  double attach_seconds() const { return attach_s_; }

  void dispatch(const std::string& job_id, JobSwarm::Script script) {
    host_.send(swarm_->dispatch(job_id, std::move(script)));
  }

  /// Waits for every job's cleanup; a job still open after `limit`, or any
  /// frame lost or sent twice, is reported loudly.
  bool finish(std::chrono::minutes limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    bool done = false;
    while (!done && running(process_->pid()) && Clock::now() < deadline)
      done = swarm_->wait_until_all_cleaned_up(std::chrono::milliseconds(200));
    const std::vector<std::string> faults = swarm_->faults();
    if (done && faults.empty()) return true;
    if (!running(process_->pid())) {
      const orvel::testing::OrvelRun run = process_->wait();
      std::printf("  FAULT: the program ended (status %d) with jobs open: %s\n", run.status, run.err.c_str());
    }
    std::printf("  FAULT: %s\n", done ? "frames went missing or came twice" : "the jobs did not all end");
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i) std::printf("    %s\n", faults[i].c_str());
    if (faults.size() > 20) std::printf("    … %zu faults in all\n", faults.size());
    return false;
  }

  /// Ctrl-C, and the program's end.
  void stop() {
    process_->interrupt();
    process_->wait(std::chrono::seconds(30));
  }

 private:
  orvel::testing::Sandbox sandbox_;
  orvel::testing::FakeTamsyHost host_;
  std::shared_ptr<JobSwarm> swarm_ = std::make_shared<JobSwarm>(host_.signer(), 0, "");
  std::unique_ptr<orvel::testing::OrvelProcess> process_;
  double attach_s_ = 0;
};

/// How the calls of the jobs whose id starts with `prefix` were answered:
/// each kind of answer and how many, errors counted.
std::string answers(const JobSwarm& swarm, std::string_view prefix = "") {
  std::map<std::string, int> kinds;
  int errors = 0;
  for (const auto& [job_id, record] : swarm.records()) {
    if (!job_id.starts_with(prefix)) continue;
    for (const std::string& answer : record.answers) {
      ++kinds[answer.substr(0, 120)];
      if (answer.starts_with("error")) ++errors;
    }
  }
  std::string text = std::to_string(errors) + " errors";
  for (const auto& [kind, count] : kinds) text += "; " + std::to_string(count) + "× " + kind;
  return text;
}

// ---- the cliff

/// One call of an ordinary job, by its turn.
ps::SourceToolCallV1 ordinary_call(const std::string& source, int turn) {
  const std::string id = "c-" + std::to_string(turn);
  switch (turn % 4) {
    case 0:
      return tool_call(id, source, ps::SourceSearchArgumentsV1{"changed in version 17\\b", std::nullopt, 20}, 20);
    case 1:
      return tool_call(id, source, ps::GitHistoryArgumentsV1{"src/busy.c", 20});
    case 2:
      return tool_call(id, source,
                       ps::GitDiffArgumentsV1{diff_base, std::nullopt, std::nullopt, false, 20},
                       20);
    default:
      return tool_call(id, source, ps::SourceReadArgumentsV1{"src/dir7/file7.c", std::nullopt, std::nullopt});
  }
}

ps::SourceToolCallV1 cheap_call(const std::string& source, int turn) {
  const std::string id = "c-" + std::to_string(turn);
  if (turn % 2 == 0) return tool_call(id, source, ps::SourceReadArgumentsV1{"f07.txt", std::nullopt, std::nullopt});
  return tool_call(id, source, ps::SourceListArgumentsV1{std::nullopt, 1, 100}, 0);
}

struct CliffRow {
  double calls_per_s = 0;
  double cpu_ms_a_call = 0;
};

/// `sources` of `repos` served at once, `kJobsPerSource` jobs each of
/// `turns` calls made by `one`, all dispatched together.
CliffRow cliff_row(const char* kind, const std::vector<fs::path>& repos, std::size_t sources, int turns,
                   ps::SourceToolCallV1 (*one)(const std::string&, int), const std::optional<CliffRow>& sixteen) {
  constexpr int kJobsPerSource = 4;
  Served served(std::vector<fs::path>(repos.begin(), repos.begin() + static_cast<long>(sources)));
  const double cpu_before = cpu_seconds(served.process().pid());
  const Clock::time_point start = Clock::now();
  // Jobs of every source in turn, as a host's runs would come.
  for (int job = 0; job < kJobsPerSource; ++job)
    for (std::size_t s = 0; s < sources; ++s) {
      std::vector<ps::SourceToolCallV1> calls;
      for (int turn = 0; turn < turns; ++turn) calls.push_back(one(source_id(s), turn));
      served.dispatch("job-" + std::to_string(s) + "-" + std::to_string(job),
                      one_source_job(source_id(s), std::move(calls)));
    }
  const bool ok = served.finish(std::chrono::minutes(30));
  Clock::time_point last = start;
  for (const auto& [job_id, record] : served.swarm().records())
    if (record.result) last = std::max(last, *record.result);
  const double wall = seconds_between(start, last);
  const double cpu = cpu_seconds(served.process().pid()) - cpu_before;
  const auto waits = served.swarm().round_trips();
  const double calls = static_cast<double>(served.swarm().calls_answered());
  CliffRow row{calls / wall, cpu * 1000 / calls};
  const CliffRow base = sixteen.value_or(row);
  std::printf("%-18s %7zu %6.0f %8.1f %8.2f %10.2f %9.2f %11.2f %5.0f%% %9.2fx %8.2fx %s\n", kind, sources,
              served.attach_seconds(), wall, row.calls_per_s, percentile_s(waits, 0.5), percentile_s(waits, 0.9),
              row.cpu_ms_a_call, 100 * cpu / wall, base.calls_per_s / row.calls_per_s,
              row.cpu_ms_a_call / base.cpu_ms_a_call, ok ? "" : "(FAULTS)");
  std::printf("  answers: %s\n", answers(served.swarm()).c_str());
  std::fflush(stdout);
  served.stop();
  return row;
}

void cliff() {
  const unsigned files = quick ? 2000 : 20000;
  const unsigned commits = quick ? 60 : 600;
  std::printf("== cliff: sources past 16, 4 jobs a source, the same work per source\n");
  std::printf("ordinary: %u files, %u commits, copies sharing one pack; a search, a history, a diff, a read a job\n",
              files, commits);
  std::printf("slow to open: 32,767 alternate object directories each; read, list, read, list a job\n");
  const std::vector<std::size_t> ordinary_counts =
      quick ? std::vector<std::size_t>{16, 17} : std::vector<std::size_t>{16, 17, 40, 100};
  const std::vector<std::size_t> slow_counts =
      quick ? std::vector<std::size_t>{16, 17} : std::vector<std::size_t>{16, 17, 40};
  const fs::path history = orvel::bench::make_history(scratch().path("history"), home(), files, commits);
  diff_base = orvel::bench::run_git(history, home(), {"rev-parse", "main~" + std::to_string(commits / 2 - 1)});
  diff_base = diff_base.substr(0, diff_base.find('\n'));
  const std::vector<fs::path> ordinary =
      orvel::bench::copies_of(history, home(), scratch().path("ordinary-").string(), static_cast<int>(ordinary_counts.back()));
  const auto [pack, head] = orvel::bench::files_on_bases(48, 600u << 10);
  const std::vector<fs::path> slow = orvel::bench::plant_repositories(
      pack, head, home(), scratch().path("slow-").string(), static_cast<int>(slow_counts.back()),
      orvel::bench::empty_object_directories(scratch().path("lenders"), 32767));

  std::printf("%-18s %7s %6s %8s %8s %10s %9s %11s %6s %10s %9s\n", "repositories", "sources", "attach", "wall s",
              "calls/s", "wait p50 s", "p90 s", "cpu ms/call", "busy", "wall x16", "cpu x16");
  std::optional<CliffRow> sixteen;
  for (const std::size_t count : ordinary_counts) {
    const CliffRow row = cliff_row("ordinary", ordinary, count, 4, ordinary_call, sixteen);
    if (!sixteen) sixteen = row;
  }
  sixteen.reset();
  for (const std::size_t count : slow_counts) {
    const CliffRow row = cliff_row("slow to open", slow, count, 4, cheap_call, sixteen);
    if (!sixteen) sixteen = row;
  }
}

// ---- fairness and stops

constexpr int kHostileSearches = 2;

/// Hostile repositories, one a job, and one ordinary repository of 20,000
/// files, last.
struct FairRepositories {
  std::vector<fs::path> hostile;
  fs::path wide;

  static FairRepositories& get() {
    static FairRepositories made = [] {
      FairRepositories repos;
      const std::string lenders = orvel::bench::empty_object_directories(scratch().path("fair-lenders"), 32767);
      for (int i = 0; i < 16; ++i) {
        repos.hostile.push_back(scratch().path("hostile-" + std::to_string(i)));
        orvel::bench::make_hostile(repos.hostile.back(), scratch().path("holder"), lenders, home());
      }
      repos.wide = scratch().path("wide");
      orvel::bench::make_wide(repos.wide, home(), quick ? 2000 : 20000);
      return repos;
    }();
    return made;
  }
};

JobSwarm::Script searches(const std::string& source, const char* query, int count) {
  std::vector<ps::SourceToolCallV1> calls;
  for (int i = 0; i < count; ++i)
    calls.push_back(tool_call("c-" + std::to_string(i), source, ps::SourceSearchArgumentsV1{query, std::nullopt, 10}, 10));
  return one_source_job(source, std::move(calls));
}

void fairness_row(int hostile_jobs) {
  const FairRepositories& repos = FairRepositories::get();
  std::vector<fs::path> served_repos(repos.hostile.begin(), repos.hostile.begin() + hostile_jobs);
  served_repos.push_back(repos.wide);
  Served served(served_repos);
  for (int i = 0; i < hostile_jobs; ++i)
    served.dispatch("hostile-" + std::to_string(i), searches(source_id(static_cast<std::size_t>(i)), "twelve",
                                                             kHostileSearches));
  served.dispatch("ordinary", searches(source_id(static_cast<std::size_t>(hostile_jobs)), "needle", 2));
  const bool ok = served.finish(std::chrono::minutes(20));
  const auto records = served.swarm().records();
  double first_hostile = 1e300, last_hostile = 0, ordinary = 0;
  std::string ordinary_turns;
  for (const auto& [job_id, record] : records) {
    if (!record.result) continue;
    const double at = seconds_between(record.dispatched, *record.result);
    if (job_id == "ordinary") {
      ordinary = at;
      for (const Clock::time_point turn : record.turns) {
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", seconds_between(record.dispatched, turn));
        ordinary_turns += text;
      }
    } else {
      first_hostile = std::min(first_hostile, at);
      last_hostile = std::max(last_hostile, at);
    }
  }
  std::printf("%d hostile jobs of %d searches, each of its own repository, then an ordinary job of 2 searches%s:\n",
              hostile_jobs, kHostileSearches, ok ? "" : " (FAULTS)");
  std::printf("  ordinary job answered after   %7.2f s from its dispatch (its turns came after%s s)\n", ordinary,
              ordinary_turns.c_str());
  std::printf("  hostile jobs answered after   %7.2f s (first) to %7.2f s (last)\n", first_hostile, last_hostile);
  std::printf("  ordinary / last hostile:      %7.2f\n", ordinary / last_hostile);
  std::printf("  the program's peak resident:  %7ld MiB\n", status_mib(served.process().pid(), "VmHWM"));
  std::printf("  hostile answers:  %s\n", answers(served.swarm(), "hostile").c_str());
  std::printf("  ordinary answers: %s\n", answers(served.swarm(), "ordinary").c_str());
  std::fflush(stdout);
  served.stop();
}

void fairness() {
  std::printf("\n== fairness: an ordinary job beside hostile ones, dispatched last\n");
  {
    // What each search costs alone, for scale.
    const FairRepositories& repos = FairRepositories::get();
    Served served({repos.hostile[0], repos.wide});
    served.dispatch("hostile-0", searches(source_id(0), "twelve", 1));
    served.finish(std::chrono::minutes(5));
    served.dispatch("ordinary", searches(source_id(1), "needle", 1));
    served.finish(std::chrono::minutes(5));
    for (const auto& [job_id, record] : served.swarm().records())
      std::printf("one %-9s search alone: %6.2f s (%s)\n", job_id.c_str(),
                  record.result ? seconds_between(record.dispatched, *record.result) : -1.0,
                  record.answers.empty() ? "no answer" : record.answers[0].c_str());
    served.stop();
  }
  fairness_row(16);
  fairness_row(8);
}

enum class StopBy { interrupt, host_close };

void stop_row(const char* kind, bool hostile, StopBy by) {
  const FairRepositories& repos = FairRepositories::get();
  constexpr int kJobs = 16;
  std::vector<fs::path> served_repos;
  for (int i = 0; i < kJobs; ++i) served_repos.push_back(hostile ? repos.hostile[static_cast<std::size_t>(i)] : repos.wide);
  // Sixteen sources on one ordinary repository would be one root sixteen
  // times; the ordinary jobs share one source instead.
  if (!hostile) served_repos.resize(1);
  Served served(served_repos);
  for (int i = 0; i < kJobs; ++i) {
    const std::size_t source = hostile ? static_cast<std::size_t>(i) : 0;
    served.dispatch("job-" + std::to_string(i), searches(source_id(source), hostile ? "twelve" : "needle", 8));
  }
  // Every job has asked for its first search: sixteen calls in flight.
  const bool asked = served.host().wait_for(
      [](const std::vector<orvel::testing::ClientMessage>& messages) {
        std::set<std::string> turns;
        for (const auto& m : messages) {
          if (!m.frame) continue;
          const auto* job = std::get_if<ps::SourceJobFrameV1>(&*m.frame);
          const auto* turn = job ? std::get_if<ps::SourceJobModelTurnV1>(job) : nullptr;
          if (turn && turn->turn_id == "turn-1") turns.insert(turn->job_id);
        }
        return turns.size() == kJobs;
      },
      std::chrono::minutes(2));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Clock::time_point stopped = Clock::now();
  if (by == StopBy::interrupt) {
    served.process().interrupt();
  } else {
    served.host().close_session();
  }
  const orvel::testing::OrvelRun run = served.process().wait(std::chrono::seconds(60));
  const double took = seconds_between(stopped, Clock::now());
  std::printf("%-20s %-14s %9.3f s   exit %d%s\n", kind, by == StopBy::interrupt ? "Ctrl-C" : "host's close", took,
              run.status, asked ? "" : " (not every job had asked yet)");
  std::fflush(stdout);
}

void stops() {
  std::printf("\n== stop: 16 jobs with a search in flight each, then a stop; until the program exits\n");
  for (const bool hostile : {true, false})
    for (const StopBy by : {StopBy::interrupt, StopBy::host_close})
      stop_row(hostile ? "hostile searches" : "ordinary searches", hostile, by);
}

// ---- memory

void memory() {
  const int sources = quick ? 16 : 80;
  std::printf("\n== memory: %d sources (48 files each on 600 KiB bases), %d jobs at once\n", sources, 2 * sources);
  const auto [pack, head] = orvel::bench::files_on_bases(48, 600u << 10);
  const std::vector<fs::path> repos =
      orvel::bench::plant_repositories(pack, head, home(), scratch().path("memory-").string(), sources);
  Served served(repos);
  const pid_t pid = served.process().pid();
  std::printf("resident once attached:         %5ld MiB\n", status_mib(pid, "VmRSS"));
  struct Sample {
    long resident, anonymous, files;
  };
  std::atomic<bool> sampling{true};
  std::vector<Sample> samples;
  std::thread sampler([&] {
    while (sampling) {
      samples.push_back({status_mib(pid, "VmRSS"), status_mib(pid, "RssAnon"), status_mib(pid, "RssFile")});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Clock::time_point start = Clock::now();
  for (int job = 0; job < 2; ++job)
    for (int s = 0; s < sources; ++s) {
      const std::string source = source_id(static_cast<std::size_t>(s));
      served.dispatch("job-" + std::to_string(s) + "-" + std::to_string(job),
                      one_source_job(source, {tool_call("search", source,
                                                        ps::SourceSearchArgumentsV1{"needle", std::nullopt, 50}, 50),
                                              tool_call("read", source,
                                                        ps::SourceReadArgumentsV1{"f00.txt", std::nullopt, std::nullopt}),
                                              tool_call("list", source, ps::SourceListArgumentsV1{std::nullopt, 1, 100}, 0)}));
    }
  const bool ok = served.finish(std::chrono::minutes(20));
  const double served_s = seconds_between(start, Clock::now());
  const long peak = status_mib(pid, "VmHWM");
  // What stays is read once the program has let its jobs' pins go.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sampling = false;
  sampler.join();
  const long after = status_mib(pid, "VmRSS");
  Sample most{};
  for (const Sample& sample : samples)
    if (sample.resident > most.resident) most = sample;
  std::printf("every job answered after         %6.1f s%s\n", served_s, ok ? "" : " (FAULTS)");
  std::printf("resident sampled while served:  %5ld MiB at most (anonymous %ld, files %ld); every second:",
              most.resident, most.anonymous, most.files);
  for (std::size_t i = 0; i < samples.size(); i += 10) std::printf(" %ld", samples[i].resident);
  std::printf("\npeak resident (VmHWM):          %5ld MiB\n", peak);
  std::printf("resident 2 s after every job:   %5ld MiB (anonymous %ld, files %ld)\n", after,
              status_mib(pid, "RssAnon"), status_mib(pid, "RssFile"));
  std::printf("answers: %s\n", answers(served.swarm()).c_str());
  std::fflush(stdout);
  served.stop();
}

// ---- repacks

/// How many packs of a repository since removed the process `pid` holds
/// open.
int removed_packs_open(pid_t pid) {
  int open = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(it->path(), unreadable).string();
    if (!unreadable && target.find("/objects/pack/") != std::string::npos && target.ends_with(" (deleted)")) ++open;
  }
  return open;
}

void repacks() {
  const int rounds = quick ? 20 : 120;
  std::printf("\n== repack: one repository committed to, amended and repacked %d times while jobs overlap\n", rounds);
  const fs::path repo = orvel::bench::make_history(scratch().path("repacked"), home(), quick ? 500 : 2000, 60);
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=A", "-c", "user.email=a@example.com"});
    orvel::bench::run_git(repo, home(), std::move(args));
  };
  // The developer's work tree, which the history was imported without.
  git({"reset", "-q", "--hard"});
  Served served({repo});
  const pid_t pid = served.process().pid();
  const std::string source = source_id(0);
  const auto round_job = [&](int round) {
    const std::string file = "src/round.c";
    return one_source_job(
        source, {tool_call("read", source, ps::SourceReadArgumentsV1{file, std::nullopt, std::nullopt}),
                 tool_call("search", source, ps::SourceSearchArgumentsV1{"round " + std::to_string(round), std::nullopt, 20}, 20),
                 tool_call("history", source, ps::GitHistoryArgumentsV1{file, 20}),
                 tool_call("list", source, ps::SourceListArgumentsV1{std::nullopt, 2, 100}, 0)});
  };
  // A reviewer's job every ten rounds, reading on for as many calls as an
  // attempt may make.
  const auto reviewer_job = [&] {
    std::vector<ps::SourceToolCallV1> reviews;
    for (int turn = 0; turn < 48; ++turn)
      reviews.push_back(turn % 2 == 0 ? tool_call("read-" + std::to_string(turn), source,
                                                  ps::SourceReadArgumentsV1{"src/busy.c", std::nullopt, std::nullopt})
                                      : tool_call("search-" + std::to_string(turn), source,
                                                  ps::SourceSearchArgumentsV1{"changed in version 17\\b", std::nullopt, 20},
                                                  20));
    return one_source_job(source, std::move(reviews));
  };
  const auto ended = [&](const std::string& job) {
    const auto records = served.swarm().records();
    const auto found = records.find(job);
    return found == records.end() || found->second.result.has_value();
  };
  const long attached = status_mib(pid, "VmRSS");
  std::printf("round   removed packs open   resident MiB\n");
  int most_open = 0;
  long resident_at_20 = 0;
  const Clock::time_point start = Clock::now();
  for (int round = 1; round <= rounds; ++round) {
    std::ofstream(repo / "src" / "round.c") << "written in round " << round << "\n";
    git({"add", "-A"});
    git({"commit", "-q", "-m", "round " + std::to_string(round)});
    std::ofstream(repo / "src" / "round.c") << "then amended in round " << round << "\n";
    git({"commit", "-q", "-a", "--amend", "-m", "round " + std::to_string(round) + ", amended"});
    git({"repack", "-a", "-d", "-b", "-q"});
    git({"multi-pack-index", "write"});
    if (round % 10 == 1) served.dispatch("reviewer-" + std::to_string(round), reviewer_job());
    served.dispatch("round-" + std::to_string(round), round_job(round));
    if (round > 2)
      while (!ended("round-" + std::to_string(round - 2)) && running(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int open = removed_packs_open(pid);
    most_open = std::max(most_open, open);
    if (round % 20 == 0 || round == 1) {
      const long resident = status_mib(pid, "VmRSS");
      if (round == 20) resident_at_20 = resident;
      std::printf("%5d   %18d   %12ld\n", round, open, resident);
    }
  }
  const bool ok = served.finish(std::chrono::minutes(20));
  const long resident = status_mib(pid, "VmRSS");
  std::printf("every job answered after %.1f s%s\n", seconds_between(start, Clock::now()), ok ? "" : " (FAULTS)");
  std::printf("removed packs open after a round: %d at most; once every job ended: %d\n", most_open,
              removed_packs_open(pid));
  std::printf("resident: %ld MiB once attached, %ld after round 20, %ld at the end (growth %+ld MiB)\n", attached,
              resident_at_20, resident, resident - attached);
  std::printf("answers: %s\n", answers(served.swarm()).c_str());
  std::fflush(stdout);
  served.stop();
}

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  std::set<std::string_view> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--cliff" || arg == "--fair" || arg == "--stop" || arg == "--memory" || arg == "--repack") {
      cases.insert(arg);
    } else {
      std::fprintf(stderr,
                   "usage: served_git_bench [path/to/orvel] [--cliff] [--fair] [--stop] [--memory] [--repack] "
                   "[--quick]\n");
      return 2;
    }
  }
  const auto runs = [&](std::string_view name) { return cases.empty() || cases.contains(name); };
  // A session the program has ended must not end the bench by a write.
  signal(SIGPIPE, SIG_IGN);
  // Rows show as they come: a full run takes minutes.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("the program: %s, on core %d alone%s\n", orvel_binary.c_str(), program_core(), quick ? "; quick sizes" : "");
  if (runs("--cliff")) cliff();
  if (runs("--fair")) fairness();
  if (runs("--stop")) stops();
  if (runs("--memory")) memory();
  if (runs("--repack")) repacks();
  return 0;
}
