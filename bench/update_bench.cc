// `orvel update` of a copy of the program from the loopback install site,
// with a 20 MB release: the median wall time and the peak resident memory of
// the update, beside `curl -o` plus `sha256sum` of the same file. Whole
// processes are measured, so this is a plain loop rather than a Google
// Benchmark fixture.
//   update_bench [path/to/orvel]   (default: the orvel of this build)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"
#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace {

using namespace orvel;
namespace fs = std::filesystem;

constexpr int kRuns = 7;
constexpr std::size_t kReleaseBytes = 20'000'000;

struct Measure {
  double ms = 0;
  long peak_kb = 0;
};

constexpr std::string_view kMeasureFlag = "--measure";

// The inner half, run as a fresh process of this program: its children are
// the measured processes alone, and they start from its small image rather
// than from a copy of the site's memory.
int measure_here(int argc, char** argv) {
  ProcessRequest proc;
  proc.argv.assign(argv + 2, argv + argc);
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  const auto start = std::chrono::steady_clock::now();
  Result<ProcessOutput> out = run_process(proc);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!out || !out->success()) {
    std::fprintf(stderr, "%s failed: %s\n", proc.argv[0].c_str(),
                 out ? out->err.c_str() : out.error().report().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%f %ld\n", ms, usage.ru_maxrss);
  return 0;
}

Measure measure(const std::string& self, const ProcessRequest& proc) {
  ProcessRequest outer = proc;
  outer.argv = {self, std::string(kMeasureFlag)};
  outer.argv.insert(outer.argv.end(), proc.argv.begin(), proc.argv.end());
  Result<ProcessOutput> out = run_process(outer);
  Measure m;
  if (!out || !out->success() || std::sscanf(out->out.c_str(), "%lf %ld", &m.ms, &m.peak_kb) != 2) {
    std::fprintf(stderr, "%s", out ? out->err.c_str() : out.error().report().c_str());
    std::exit(1);
  }
  return m;
}

Measure median(std::vector<Measure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.ms < b.ms; });
  Measure m = runs[runs.size() / 2];
  for (const Measure& r : runs) m.peak_kb = std::max(m.peak_kb, r.peak_kb);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kMeasureFlag) return measure_here(argc, argv);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path orvel = argc > 1 ? argv[1] : ORVEL_BINARY;
  std::string release =
      "#!/bin/sh\n"
      "if [ \"$1\" = --version ]; then echo 'orvel 0.12.0 (bench)'; exit 0; fi\n"
      "echo '{\"refreshed_skills\":[]}'\n"
      "exit 0\n";
  while (release.size() < kReleaseBytes) release += std::string(79, '#') + "\n";

  testing::FakeService site;
  site.on("GET", "/cli/latest/version.json",
          testing::FakeReply::json(200, R"({"version":"0.12.0","platforms":{"linux-x64":{"sha256":")" +
                                            to_lower_hex(sha256(release)) + R"("}}})"));
  site.on("GET", "/cli/latest/linux-x64/orvel", testing::FakeReply::text(200, release));

  testing::Sandbox sandbox;
  sandbox.use_install_site(site);
  const fs::path dir = sandbox.root() / "install";
  fs::create_directories(dir);
  const fs::path copy = dir / "orvel";

  ProcessRequest update;
  update.argv = {copy.string(), "update"};
  update.env = sandbox.env();
  update.cwd = sandbox.root().string();
  update.stdin_mode = StdinMode::Null;
  update.stdout_mode = OutputMode::Capture;
  update.stderr_mode = OutputMode::Capture;

  ProcessRequest curl = update;
  const fs::path file = sandbox.root() / "tmp" / "orvel";
  curl.argv = {"/bin/sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\"", "sh", file.string(),
               site.base_url() + "/cli/latest/linux-x64/orvel"};
  curl.env = {};

  std::vector<Measure> updates, curls;
  for (int i = 0; i < kRuns; ++i) {
    fs::copy_file(orvel, copy, fs::copy_options::overwrite_existing);
    updates.push_back(measure(self, update));
    curls.push_back(measure(self, curl));
  }
  const Measure u = median(updates), c = median(curls);
  std::printf("release of %zu bytes, median of %d runs\n", release.size(), kRuns);
  std::printf("orvel update               %8.1f ms   peak %6.1f MB\n", u.ms, u.peak_kb / 1024.0);
  std::printf("curl -o + sha256sum        %8.1f ms   peak %6.1f MB\n", c.ms, c.peak_kb / 1024.0);
  return 0;
}
