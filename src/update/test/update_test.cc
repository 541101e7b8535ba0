/*
 * Tests the update side of the program against a local fake HTTP service inside a sandboxed
 * environment. The fixture points ORVEL_INSTALL_BASE_URL at that service and keeps the check cache
 * under the sandbox root. Its notice helper runs update_notice with standard error on a
 * pseudo-terminal and returns what was printed. Each case prepares the served manifest or the
 * cache, runs the notice or a fetch, and then checks three things: the printed text, how many
 * requests reached the service, and what the cache file holds. Every expected notice assumes the
 * program under test reports 0.11.7 as its own version.
 */
#include "src/update/update.h"
#include "src/update/dist.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/program/block_on.h"
#include "test/support/env_sandbox.h"
#include "test/support/fake_service.h"
#include "test/support/pty.h"

namespace orvel {
namespace {

using testing::FakeReply;
namespace fs = std::filesystem;

// The exact text a notice prints when 0.12.0 is published; most cases compare whole output against
// it.
constexpr std::string_view kNotice =
    "A new orvel 0.12.0 is available (you have 0.11.7). Run `orvel update`.\n";

// The cases show the parsing rules: leading white space and any run of lowercase "v" are skipped,
// and a suffix after "-" or "+" is dropped. Fewer than three numeric pieces, a non-numeric or
// negative piece, an uppercase "V", an unparsable side or a number beyond 64 bits all give false.
TEST(IsNewerVersionTest, ComparesMajorMinorPatch) {
  struct Case {
    std::string_view a, b;
    bool newer;
  } cases[] = {
      {"0.11.8", "0.11.7", true},
      {"0.12.0", "0.11.7", true},
      {"1.0.0", "0.99.99", true},
      {"0.11.7", "0.11.7", false},
      {"0.11.6", "0.11.7", false},
      {"0.11.10", "0.11.9", true},  // numbers, not text
      {" v0.12.0\n", "0.11.7", true},
      {"vv0.12.0", "0.11.7", true},
      {"0.12.0-rc.1", "0.11.7", true},
      {"0.12.0+build.5", "0.11.7", true},
      {"0.11.7-rc.1", "0.11.7", false},  // the suffix is cut, not compared
      {"0.12", "0.11.7", false},
      {"0.12.0.1", "0.11.7", true},  // pieces after the third are ignored
      {"0.12.x", "0.11.7", false},
      {"0.12.-1", "0.11.7", false},
      {"V0.12.0", "0.11.7", false},
      {"", "0.11.7", false},
      {"0.12.0", "garbage", false},
      {"99999999999999999999.0.0", "0.11.7", false},  // beyond 64 bits
  };
  // On failure, each case prints its pair.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

class DistTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared so that requests go straight to the loopback fake service.
  void SetUp() override {
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
    // Each test starts with the fake service as the install site; a test that points elsewhere
    // sets the variable again.
    testing::EnvSandbox::set("ORVEL_INSTALL_BASE_URL", site.base_url());
  }
  void TearDown() override { ::unsetenv("ORVEL_INSTALL_BASE_URL"); }

  // This is the XDG location under the sandbox; the last test restores XDG_CACHE_HOME to the same
  // sandbox directory.
  fs::path cache_file() const { return sandbox.root() / "xdg-cache" / "orvel" / "update-check.json"; }

  void serve_version(std::string version) {
    // The platforms map is empty; the notice reads only the version.
    site.on("GET", "/cli/latest/version.json",
            FakeReply::json(200, R"({"version":")" + version + R"(","platforms":{}})"));
  }

  void write_cache(std::string text) { testing::EnvSandbox::write(cache_file(), text); }
  std::string read_cache() const {
    std::ifstream in(cache_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Wall-clock seconds, the same unit the cache's checked_at holds.
  static std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  // Builds a record in the compact form the notice itself writes; for example, entry("0.12.0",
  // 100) gives {"latest":"0.12.0","checked_at":100}.
  static std::string entry(std::string_view latest, std::uint64_t at) {
    return R"({"latest":")" + std::string(latest) + R"(","checked_at":)" + std::to_string(at) + "}";
  }

  /// Runs the notice with standard error on a terminal; what it printed.
  std::string notice(bool json = false, bool excluded = false) {
    // A terminal is needed because the notice stays silent when standard error is a file, as a
    // case in SkipsWithoutTouchingAnything shows.
    testing::StderrOnPty terminal;
    update_notice(json, excluded);
    return terminal.take();
  }

  testing::EnvSandbox sandbox;
  testing::FakeService site;
};

// Surrounding white space and trailing slashes are trimmed. A blank, empty, non-UTF-8 or unset
// value falls back to the product site.
TEST_F(DistTest, InstallBaseUrlIsTrimmedOrTheProductSite) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {" http://127.0.0.1:9/dl// ", "http://127.0.0.1:9/dl"},
      {"   ", "https://orvel.dev"},
      {"", "https://orvel.dev"},
      {"http://x/\xff", "https://orvel.dev"},
      {std::nullopt, "https://orvel.dev"},
  };
  for (const auto& c : cases) {
    if (c.value)
      testing::EnvSandbox::set("ORVEL_INSTALL_BASE_URL", *c.value);
    else
      ::unsetenv("ORVEL_INSTALL_BASE_URL");
    EXPECT_EQ(install_base_url(), c.want);
  }
}

TEST_F(DistTest, FetchVersionManifestWordsEachFailure) {
  // Runs the fetch coroutine to completion; the time limit defaults to five seconds.
  auto fetch = [&](std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return block_on([&] { return fetch_version_manifest(site.base_url(), limit); });
  };
  serve_version("0.12.0");
  auto ok = fetch();
  ASSERT_TRUE(ok) << ok.error().report();
  EXPECT_EQ(ok->version, "0.12.0");
  EXPECT_EQ(site.last_request().path, "/cli/latest/version.json");
  // Requests identify themselves with the orvel-cli user agent.
  EXPECT_EQ(site.last_request().header("user-agent"), "orvel-cli");

  site.on("GET", "/cli/latest/version.json", FakeReply::json(503, "{}"));
  // A status outside success is reported with its code and no cause.
  EXPECT_EQ(fetch().error().message(), "version manifest HTTP 503");

  site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"platforms":{}})"));
  auto undecodable = fetch();
  EXPECT_EQ(undecodable.error().message(), "parse version manifest");
  // The decoder's own complaint is kept as the first cause.
  EXPECT_THAT(undecodable.error().causes().at(0), ::testing::HasSubstr("missing field `version`"));

  FakeReply stalled = FakeReply::json(200, R"({"version":"9.0.0"})");
  stalled.delay = std::chrono::seconds(30);
  site.on("GET", "/cli/latest/version.json", stalled);
  // A head that is late past the 200 ms limit counts as a failed fetch, not as a parse failure.
  EXPECT_EQ(fetch(std::chrono::milliseconds(200)).error().message(), "fetch version manifest");

  // The head in time, the body not: that is a body that could not be read.
  // The limit leaves a loaded machine ample time for the head; the body's
  // second half stays far beyond it.
  FakeReply slow_body;
  slow_body.headers = {{"content-type", "application/json"}};
  // The first chunk is sent at once and the second only after 30 seconds, well past the 3 second
  // limit.
  slow_body.chunks = {{R"({"version":)", {}}, {R"("9.0.0"})", std::chrono::seconds(30)}};
  site.on("GET", "/cli/latest/version.json", slow_body);
  EXPECT_EQ(fetch(std::chrono::seconds(3)).error().message(), "parse version manifest");
}

// Judged as libcurl, which makes the connection, reads the address.
TEST(CheckInstallBase, OnlyHttpsOrPlainHttpOnTheLoopback) {
  // kNotHttps covers a wrong scheme or a non-loopback host; kAuthority covers user information or
  // a backslash.
  enum Verdict { kAccepted, kNotHttps, kAuthority };
  struct Case {
    const char* base;
    Verdict verdict;
    // How a refusal shows the address: without user information, which may
    // be a password.
    const char* shown = nullptr;
  } cases[] = {
      {"https://orvel.dev", kAccepted},
      {"HTTPS://orvel.dev/dl", kAccepted},
      {"http://127.0.0.1:8080", kAccepted},
      {"http://127.9.0.254/x", kAccepted},
      {"http://localhost", kAccepted},
      {"http://LocalHost:9", kAccepted},
      {"http://[::1]:9", kAccepted},
      {"http://127.1", kAccepted},  // libcurl connects to 127.0.0.1
      {"http://example.test", kNotHttps},
      {"http://127.0.0.1.example.test", kNotHttps},
      {"http://127.0.0.256", kNotHttps},
      {"http://[::2]", kNotHttps},
      {"http://localhost.example.test", kNotHttps},
      {"ftp://127.0.0.1", kNotHttps},
      {"file:///tmp", kNotHttps},
      {"", kNotHttps},
      // Where another parser would see the loopback, libcurl connects to
      // the host after the "@".
      {"http://127.0.0.1\\@example.test:8080", kAuthority, "http://example.test:8080/"},
      {"http://127.0.0.1@example.test", kAuthority, "http://example.test/"},
      {"http://user@127.0.0.1:9", kAuthority, "http://127.0.0.1:9/"},
      {"https://user:pw@orvel.dev/dl?k=v", kAuthority, "https://orvel.dev/dl"},
      {"https://orvel.dev\\x", kAuthority},
  };
  for (const Case& c : cases) {
    Status s = check_install_base(c.base);
    EXPECT_EQ(s.ok(), c.verdict == kAccepted) << c.base;
    if (!s.ok()) {
      // A refusal shows the address without user information; the https case also drops its query,
      // and an empty path gains "/". The backslash case without a shown value is printed as given.
      EXPECT_EQ(s.error().message(),
                "refusing to update from " + std::string(c.shown ? c.shown : c.base) +
                    (c.verdict == kAuthority
                         ? ": the install site's address must not hold user information or a backslash"
                         : ": the install site must be an https address (plain http is accepted only on a "
                           "loopback address)"))
          << c.base;
    }
  }
}

// The first run fetches and caches, and the second answers from the cache without a request.
TEST_F(DistTest, FetchesOnceADayAndTellsEveryRun) {
  serve_version("0.12.0");
  const std::uint64_t before = now();
  EXPECT_EQ(notice(), kNotice);
  EXPECT_EQ(site.request_count(), 1u);
  std::string cached = read_cache();
  EXPECT_THAT(cached, ::testing::StartsWith(R"({"latest":"0.12.0","checked_at":)"));
  // The timestamp follows the last colon and must fall between the times taken before and after
  // the run.
  std::uint64_t at = std::stoull(cached.substr(cached.rfind(':') + 1));
  EXPECT_GE(at, before);
  EXPECT_LE(at, now());
  EXPECT_EQ(cached.back(), '}');  // compact, no final line feed

  EXPECT_EQ(notice(), kNotice);
  EXPECT_EQ(site.request_count(), 1u);
  // No temporary file is left beside the cache.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_file().parent_path()), fs::directory_iterator()), 1);
}

// A day is 86,400 seconds. An entry 86,300 seconds old is fresh, while one exactly 86,400 seconds
// old, one at time 0 or one stamped in the future is refetched.
TEST_F(DistTest, FreshnessDecidesWhetherToAsk) {
  serve_version("0.12.0");
  const std::uint64_t t = now();
  struct Case {
    std::string cache;
    bool asks;
    std::string_view shown;
  } cases[] = {
      {entry("0.12.0", t - 86'300), false, kNotice},
      // From the future (the clock was wrong when it was written): stale,
      // or the check would stop until that date.
      {entry("0.11.0", t + 10'000), true, kNotice},
      {entry("", t - 100), false, ""},              // a failed check, remembered
      {entry("0.11.7", t - 100), false, ""},        // not newer
      {entry("0.11.0", t - 86'400), true, kNotice},   // exactly a day: refreshed
      {entry("0.12.0", 0), true, kNotice},
  };
  for (const auto& c : cases) {
    write_cache(c.cache);
    std::size_t before = site.request_count();
    EXPECT_EQ(notice(), c.shown) << c.cache;
    // The change in request count shows whether the cache entry was trusted.
    EXPECT_EQ(site.request_count() - before, c.asks ? 1u : 0u) << c.cache;
  }
}

TEST_F(DistTest, AnUnreadableCacheCountsAsNoEntry) {
  serve_version("0.12.0");
  const std::string t = std::to_string(now());
  // Only the first record, with reordered keys and an extra field, is read. A duplicate key, a
  // negative or fractional time, trailing text, or a latest value that is not UTF-8 all count as
  // no entry: the notice fetches, and its text comes from the fetch.
  for (const std::string& cache : std::vector<std::string>{
           R"({"checked_at":)" + t + R"(,"latest":"0.12.0","extra":[1]})",  // read normally
           R"({"latest":"0.12.0","latest":"0.12.0","checked_at":)" + t + "}",
           R"({"latest":"0.12.0","checked_at":-1})",
           R"({"latest":"0.12.0","checked_at":1.5})",
           R"({"latest":"0.12.0","checked_at":)" + t + "} x",
           std::string("{\"latest\":\"\xff\",\"checked_at\":") + t + "}",
       }) {
    write_cache(cache);
    std::size_t before = site.request_count();
    EXPECT_EQ(notice(), kNotice) << cache;
    // Only the first case contains "extra", which marks it as the readable one.
    const bool valid = cache.find("extra") != std::string::npos;
    EXPECT_EQ(site.request_count() - before, valid ? 0u : 1u) << cache;
  }
}

TEST_F(DistTest, AnUnreachableSiteFallsBackOnceThenStaysQuietForADay) {
  int port;
  {
    // The service exists only inside this block, so the port it held is used as an unreachable
    // site.
    testing::FakeService gone;
    port = gone.port();
  }
  testing::EnvSandbox::set("ORVEL_INSTALL_BASE_URL", "http://127.0.0.1:" + std::to_string(port));
  // At 90,000 seconds old, the entry is stale, so the notice tries to fetch.
  write_cache(entry("0.12.0", now() - 90'000));
  // The fetch fails, and the notice still speaks from the old entry's 0.12.0.
  EXPECT_EQ(notice(), kNotice);
  // The failure is remembered as an empty latest value with a fresh timestamp.
  EXPECT_THAT(read_cache(), ::testing::StartsWith(R"({"latest":"","checked_at":)"));
  // Within the day, the empty entry keeps the notice silent and sends no request.
  EXPECT_EQ(notice(), "");
}

TEST_F(DistTest, AStallingSiteCostsAtMostTheLimitAndIsRemembered) {
  FakeReply stalled = FakeReply::json(200, R"({"version":"9.0.0"})");
  // The service waits 30 seconds, so the notice's own limit ends the fetch first and the failure
  // is stored like an unreachable site.
  stalled.delay = std::chrono::seconds(30);
  site.on("GET", "/cli/latest/version.json", stalled);
  EXPECT_EQ(notice(), "");
  EXPECT_THAT(read_cache(), ::testing::StartsWith(R"({"latest":"","checked_at":)"));
}

TEST_F(DistTest, AFailedCacheWriteShowsOnlyTheOldEntry) {
  write_cache(entry("0.12.0", now() - 90'000));
  serve_version("0.13.0");
  // Files cannot grow past one byte: the write fails even for root.
  struct sigaction ignore {}, saved{};
  // SIGXFSZ is ignored, so going past the file-size limit makes the write fail instead of ending
  // the process.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit tiny = old_limit;
  // Only the soft limit is lowered, which lets the saved limit be put back afterwards.
  tiny.rlim_cur = 1;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  std::string first = notice();
  std::string second = notice();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &saved, nullptr);

  EXPECT_EQ(first, kNotice);  // 0.12.0 from the old entry, not the fetched 0.13.0
  EXPECT_EQ(second, kNotice);
  // Since the cache never changes, each run finds the stale entry and fetches again.
  EXPECT_EQ(site.request_count(), 2u);  // nothing remembered: every run asks
}

TEST_F(DistTest, ShowsTheVersionAsPublishedButNeverControlCharacters) {
  serve_version("v0.12.0");
  // The leading "v" is printed as the site published it.
  EXPECT_EQ(notice(), "A new orvel v0.12.0 is available (you have 0.11.7). Run `orvel update`.\n");
  // Each version carries a JSON escape for a control character; when one is present, nothing is
  // printed at all.
  for (std::string latest : std::vector<std::string>{"0.12.0-\\u001b[2J", "0.12.0-\\u0085x", "0.12.0-\\u007f"}) {
    // Removing the cache makes each case fetch its own manifest.
    fs::remove(cache_file());
    serve_version(latest);
    EXPECT_EQ(notice(), "") << latest;
  }
}

// Each case must print nothing, send no request and create no cache directory.
TEST_F(DistTest, SkipsWithoutTouchingAnything) {
  serve_version("0.12.0");
  struct Case {
    std::string_view name;
    std::function<std::string()> run;
  } cases[] = {
      {"ORVEL_NO_UPDATE_CHECK=0",
       [&] {
         // Any value disables the check, even "0".
         testing::EnvSandbox::set("ORVEL_NO_UPDATE_CHECK", "0");
         std::string out = notice();
         ::unsetenv("ORVEL_NO_UPDATE_CHECK");
         return out;
       }},
      {"--json", [&] { return notice(/*json=*/true); }},
      {"excluded command", [&] { return notice(false, /*excluded=*/true); }},
      {"stderr redirected to a file",
       [&] {
         // Standard error is saved, pointed at a file for the call, and then restored, so the
         // pseudo-terminal is not involved.
         int saved = ::dup(STDERR_FILENO);
         int file = ::open((sandbox.root() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ::dup2(file, STDERR_FILENO);
         update_notice(false, false);
         ::dup2(saved, STDERR_FILENO);
         ::close(saved);
         ::close(file);
         std::ifstream in(sandbox.root() / "stderr");
         return std::string(std::istreambuf_iterator<char>(in), {});
       }},
      {"no cache location",
       [&] {
         ::unsetenv("XDG_CACHE_HOME");
         // With XDG_CACHE_HOME unset and HOME empty, there is no cache location; both are restored
         // to sandbox paths afterwards.
         testing::EnvSandbox::set("HOME", "");
         std::string out = notice();
         testing::EnvSandbox::set("XDG_CACHE_HOME", (sandbox.root() / "xdg-cache").string());
         testing::EnvSandbox::set("HOME", (sandbox.root() / "home").string());
         return out;
       }},
  };
  for (const auto& c : cases) {
    std::string out = c.run();
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(site.request_count(), 0u) << c.name;
    // Even the cache's parent directory must be absent.
    EXPECT_FALSE(fs::exists(cache_file().parent_path())) << c.name;
  }
  // HOME alone locates the cache when XDG_CACHE_HOME is unset.
  ::unsetenv("XDG_CACHE_HOME");
  // This run uses HOME/.cache as the location.
  EXPECT_EQ(notice(), kNotice);
  EXPECT_TRUE(fs::exists(sandbox.root() / "home" / ".cache" / "orvel" / "update-check.json"));
}

}  // namespace
}  // namespace orvel
