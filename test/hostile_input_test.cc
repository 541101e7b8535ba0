// Hostile replies and broken files, end to end: whatever a service sends or a
// file holds, the program ends with an error of its own, keeps its secrets
// where they belong and never lets outside text drive the terminal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/program/deployment.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/shell_words.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets a fresh FakeService and Sandbox. Both members are built before the constructor
// body runs, so use_services can point every run of the program in this sandbox at the fake
// service.
class HostileInput : public ::testing::Test {
 protected:
  HostileInput() { sandbox.use_services(service); }

  fs::path home() const { return sandbox.root() / "orvel-home"; }
  fs::path config() const { return home() / "config"; }
  fs::path credentials_path() const { return home() / "credentials.json"; }
  // Reads the stored credentials whole. Tests take it before and after a run to show that a
  // refused action left the file untouched.
  std::string credentials() const { return slurp(credentials_path()); }
  void store(const std::string& credentials_json) { put_file(credentials_path(), credentials_json); }
  // Writes a default profile whose refresh token is always "ref". Later checks for
  // "refresh_token":"ref" rely on this. The token is spliced into the JSON unescaped, so callers
  // pass plain text only.
  void store_user_token(const std::string& token) {
    store(R"({"default":{"access_token":")" + token +
          R"(","refresh_token":"ref","auth_base_url":"x","access_expires_at":0}})");
  }

  // Runs the program in this sandbox and feeds `input` on its standard input.
  OrvelRun run(std::vector<std::string> args, const std::string& input = "") {
    return run_orvel(sandbox, args, input);
  }

  FakeService service;
  Sandbox sandbox;
};

// ---- broken configuration files ---------------------------------------------

TEST_F(HostileInput, AnyMalformedConfigIsAParseErrorOfBoundedSize) {
  // The string is ten million 'x' bytes and has no closing quote. The program's parse error must
  // not echo it: the size check below caps the message at 2000 bytes.
  const std::string long_line = "base_url = \"" + std::string(10'000'000, 'x') + "\n";
  // A tiny malformed file and a huge one must fail the same way, with the same prefix naming the
  // config path.
  for (const std::string& text : {std::string("'''\r\n"), long_line}) {
    put_file(config(), text);
    OrvelRun r = run({"whoami"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: parse config " + config().string() + "\n"));
    EXPECT_THAT(r.err, HasSubstr("TOML parse error at line 1, column "));
    EXPECT_LT(r.err.size(), 2000u);
  }
}

// ---- redirects ------------------------------------------------------------------

TEST_F(HostileInput, ABodyIsNeverSentAfterARedirectToAnotherOrigin) {
  // A second fake service on another port, which makes it another origin. Any request it records
  // means a body or a request crossed origins.
  FakeService elsewhere;
  sandbox.set_env("ORVEL_BROWSER", "none");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string path;
  };
  // Both flows POST a secret, the sign-in code or the refresh token, so each redirect below would
  // carry that body if it were followed.
  const Case cases[] = {
      {{"auth", "login"}, "code-1\n", "/oauth/token"},
      {{"auth", "logout", "--revoke"}, "", "/oauth/revoke"},
  };
  // The bare host:port lets the cases build a scheme-relative Location ("//host:port/path") and a
  // backslash form without the scheme.
  const std::string authority = "127.0.0.1:" + std::to_string(elsewhere.port());
  for (const Case& c : cases) {
    // A backslash after the first slash is a path to libcurl, which would
    // send the request: it stays on the origin.
    const std::tuple<int, std::string, bool> redirects[] = {{307, elsewhere.base_url() + c.path, true},
                                                            {308, elsewhere.base_url() + c.path, true},
                                                            {307, "//" + authority + c.path, true},
                                                            {308, "/\\" + authority + c.path, false}};
    // elsewhere_named tells whether the error should name the other origin. The backslash form
    // stays on the origin, so only the exit status and the zero-request count are checked for it.
    for (const auto& [status, location, elsewhere_named] : redirects) {
      SCOPED_TRACE(location + " " + std::to_string(status));
      // The credentials are rewritten before every redirect so that each case starts from the same
      // file, whatever the previous run did to it.
      store_user_token("acc");
      service.on("POST", c.path, FakeReply::redirect(status, location));
      OrvelRun r = run(c.args, c.input);
      EXPECT_EQ(r.status, 1);
      if (elsewhere_named) {
        EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " +
                                     elsewhere.base_url() + ": the auth host answered " + std::to_string(status) +
                                     " with Location " + elsewhere.base_url() + c.path +
                                     ", and the POST was not sent there (this request is followed only within its "
                                     "origin)\n"));
      }
      // The count accumulates across the whole loop. A leak in any earlier case would also fail
      // every later check.
      EXPECT_EQ(elsewhere.request_count(), 0u);
      // A refused redirect must neither sign the user out nor rewrite the stored credentials.
      EXPECT_THAT(credentials(), HasSubstr("\"refresh_token\":\"ref\""));
    }
  }

  // Within the origin the body follows; a service request, a GET included,
  // goes nowhere else.
  store_user_token("acc");
  // Here the 308 Location is a path on the same origin. The body recorded at the second route
  // proves that the POST was resent there with the refresh token.
  service.on("POST", "/oauth/revoke", FakeReply::redirect(308, "/oauth/revoke-here"));
  service.on("POST", "/oauth/revoke-here", FakeReply::text(200, ""));
  OrvelRun revoked = run({"auth", "logout", "--revoke"});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(service.last_request().body, "token=ref&token_type_hint=refresh_token&client_id=orvel-cli");

  // The other origin would answer 200 with a valid identity. The run must still fail, which shows
  // that a GET is held to the origin too.
  service.on("GET", "/internal/whoami", FakeReply::redirect(307, elsewhere.base_url() + "/internal/whoami"));
  elsewhere.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  // With ORVEL_TOKEN set, whoami authenticates without any stored credentials.
  sandbox.set_env("ORVEL_TOKEN", "tok");
  OrvelRun who = run({"whoami"});
  EXPECT_EQ(who.status, 1);
  EXPECT_THAT(who.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " +
                                 elsewhere.base_url() + ": Tindrel answered 307 with Location " +
                                 elsewhere.base_url() + "/internal/whoami, and the GET was not sent there"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// ---- child processes ---------------------------------------------------------------

TEST_F(HostileInput, HelperProgramsInheritNoSocket) {
  // A secret-tool that notes what its shell was handed; it is run to store
  // the credential after the exchange, while the connection is still open.
  const fs::path bin = sandbox.root() / "bin";
  const fs::path log = sandbox.root() / "inherited";
  fs::create_directories(bin);
  // The fake helper writes the target of every descriptor its shell holds to the log, then exits
  // 1. The log is written before the exit, so it is filled even though the store fails.
  put_file(bin / "secret-tool",
             "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done >>" + log.string() + "\nexit 1\n");
  fs::permissions(bin / "secret-tool", fs::perms(0700));
  // The sandbox bin directory comes first, so this script is found before any secret-tool
  // installed on the system.
  sandbox.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  sandbox.set_env("ORVEL_BROWSER", "none");
  service.on("POST", "/oauth/token", FakeReply::json(200, R"({"access_token":"a","expires_in":3600})"));

  OrvelRun r = run({"auth", "login"}, "code-1\n");
  // This confirms the token exchange reached the service, so the helper ran while the program's
  // connection could still be open.
  EXPECT_EQ(service.last_request().path, "/oauth/token");
  const std::string inherited = slurp(log);
  // An empty log would mean the helper never ran, and the missing "socket:" entry below would then
  // prove nothing.
  ASSERT_FALSE(inherited.empty()) << r.err;
  // On Linux, readlink of a socket descriptor under /proc prints "socket:[inode]". Any such line
  // means a socket crossed into the child.
  EXPECT_THAT(inherited, ::testing::Not(HasSubstr("socket:"))) << inherited;
}

// ---- the HTTP library ------------------------------------------------------------

TEST_F(HostileInput, ALibcurlWithoutASettingIsAnError) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // The shim directory is searched first, so the program loads the shim in place of the system
  // libcurl.
  sandbox.set_env("LD_LIBRARY_PATH", CURL_SHIM_DIR);
  service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  ASSERT_EQ(run({"whoami"}).status, 0);  // the shim passes everything else on

  // These are the settings the program must refuse to run without. Each is passed to the shim by
  // its numeric option value.
  const std::pair<const char*, CURLoption> options[] = {
      {"CURLOPT_CAINFO_BLOB", CURLOPT_CAINFO_BLOB},
      {"CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR},
      {"CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION},
  };
  const std::size_t requests = service.request_count();
  for (const auto& [name, option] : options) {
    SCOPED_TRACE(name);
    // The shim reports the option with this number as unknown. The program must then stop and name
    // the option in its error.
    sandbox.set_env("CURL_SHIM_UNKNOWN_OPTION", std::to_string(static_cast<int>(option)));
    OrvelRun r = run({"whoami"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("libcurl refused a setting this program relies on"));
    EXPECT_THAT(r.err, HasSubstr(std::string(name) + ": "));
  }
  // No request reached the service while a setting was refused, so the check happens before
  // anything is sent.
  EXPECT_EQ(service.request_count(), requests);
}

// ---- replies without end -------------------------------------------------------

// The largest resident size any child of this test process has reached
// (ctest runs each test in a process of its own).
long peak_child_rss_mib() {
  // ru_maxrss is in kilobytes on Linux, and dividing by 1024 gives MiB. It is a maximum over every
  // waited-for child so far, so it never falls during a test.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

#if defined(__SANITIZE_ADDRESS__)
// True only when the compiler defines __SANITIZE_ADDRESS__ for this build.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(HostileInput, AReplyReadWholeEndsAt256MiBWithoutTheMemoryToMatch) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // Memory AddressSanitizer holds back after a free is not the program's.
  sandbox.set_env("ASAN_OPTIONS", "quarantine_size_mb=0");
  // Under AddressSanitizer its own cost (shadow, allocator, the loaded
  // libraries instrumented) is measured on an ordinary run and taken off.
  service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  // This ordinary run sets the baseline peak. Under AddressSanitizer that peak is its fixed cost,
  // which is later subtracted from each oversized run.
  ASSERT_EQ(run({"whoami"}).status, 0);
  // Without the sanitizer the overhead is zero, so the bound below applies to the raw peak.
  const long overhead = kAddressSanitizer ? peak_child_rss_mib() : 0;

  // 256 MiB is 268,435,456 bytes. The finite reply of 300 MiB (314,572,800 bytes) is past it, so
  // the reading must stop early.
  const std::string error = "reply from " + service.base_url() + " is larger than 256 MiB; refusing to read more";
  // A finite reply first: a client without the bound would read all of it.
  for (std::size_t bytes : {std::size_t{300} << 20, FakeReply::kEndless}) {
    service.on("GET", "/internal/whoami", FakeReply::oversized(bytes));
    OrvelRun r = run({"whoami"});
    EXPECT_EQ(r.status, 1);
    ASSERT_THAT(r.err, HasSubstr(error));
    // The peak is cumulative over all children, so this also covers the earlier runs. A client
    // that read the whole 300 MiB reply would exceed the limit.
    EXPECT_LT(peak_child_rss_mib() - overhead, 300);
  }
}

// ---- outside text on the terminal ---------------------------------------------

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST_F(HostileInput, TextFromServicesCannotDriveTheTerminal) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // The username carries escape, bell, carriage return and U+009B among printable text, and the
  // user id carries a tab. Each control must come out as exactly one U+FFFD.
  service.on("GET", "/internal/whoami",
             FakeReply::json(200, R"({"username":"\u001b]0;pwned\u0007\u001b[2Jann\r\u009b","user_id":"u\tv"})"));
  OrvelRun who = run({"whoami"});
  ASSERT_EQ(who.status, 0) << who.err;
  const std::string r = kReplacement;
  // Trace: escape → U+FFFD, "]0;pwned" kept, bell → U+FFFD, escape → U+FFFD, "[2Jann" kept, CR →
  // U+FFFD, U+009B → U+FFFD; in the user id the tab becomes U+FFFD.
  EXPECT_EQ(who.out, "Acting as user " + r + "]0;pwned" + r + r + "[2Jann" + r + r + ".\nTindrel user id: u" + r + "v\n");

  // JSON keeps every character; its writer escapes the controls.
  OrvelRun json = run({"--json", "whoami"});
  EXPECT_THAT(json.out, HasSubstr(R"("username": "\u001b]0;pwned\u0007\u001b[2Jann\r\u009b")"));

  // Error messages, from JSON and from plain-text bodies alike.
  service.on("GET", "/internal/whoami", FakeReply::json(500, R"({"message":"down\rError: forged"})"));
  // A carriage return in a JSON error message must not let "Error: forged" overwrite or start the
  // line.
  EXPECT_EQ(run({"whoami"}).err, "Error: Tindrel API returned 500: down" + r + "Error: forged\n");
  service.on("GET", "/internal/whoami", FakeReply::text(502, "\x1b[2Jbad\x7f gateway"));
  // A plain-text body is cleaned the same way: the escape and the DEL each become U+FFFD.
  EXPECT_EQ(run({"whoami"}).err, "Error: Tindrel API returned 502: " + r + "[2Jbad" + r + " gateway\n");
}

TEST_F(HostileInput, ATableCountsAReplacedControlAsOneCharacter) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // The first label holds a carriage return followed by text laid out like table columns. The
  // second row's prefix holds an escape, and its label holds U+0085.
  service.on("GET", "/api/me/machine-tokens", FakeReply::json(200, R"({"tokens":[
      {"id":"t1","token_prefix":"ab","label":"x\rt9  zz  user  forged","revoked_at":null},
      {"id":"t3","token_prefix":"\u001b[8m","label":"ok\u0085","revoked_at":null}]})"));
  OrvelRun table = run({"auth", "tokens"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string r = kReplacement;
  // Column widths count U+FFFD as one cell even though it is three bytes. The label column is 22
  // cells: "x"+U+FFFD+20 more fill it, and "ok"+U+FFFD is padded with 19 blanks plus the 2-blank
  // gap.
  EXPECT_EQ(table.out,
            "ID  PREFIX  PERSONA  LABEL                   EXPIRES  STATE \n"
            "t1  ab      user     x" + r + "t9  zz  user  forged  -        active\n"
            "t3  " + r + "[8m    user     ok" + r + "                     -        active\n");
}

// ---- outside text inside the program's own lines ------------------------------

// In a reply's JSON text, "@name" stands for a one-line field that tries to
// start a line of its own (and to drive the terminal), "%name" for a field
// that is multi-line by nature: its lines stay, but only indented.
std::string hostile_reply(std::string text) {
  // These are JSON escapes held as literal text, so they become real control characters only when
  // the reply is parsed.
  const std::string controls = R"(\u001b[2J\u0007\b\u007f\u009b\u202e)";
  for (const char mark : {'@', '%'}) {
    // This finds each quoted string that opens with the mark. For '"@id"', at points at the quote,
    // end at the closing quote, and field is "id".
    for (std::size_t at = 0; (at = text.find(std::string("\"") + mark, at)) != std::string::npos;) {
      const std::size_t end = text.find('"', at + 1);
      const std::string field = text.substr(at + 2, end - at - 2);
      // The one-line form becomes the JSON text x\r\n\tFORGED-id followed by the controls. The
      // block form puts BLOCK-field on a line of its own between two ordinary lines.
      const std::string value = mark == '@' ? "x\\r\\n\\tFORGED-" + field + controls
                                            : "first line\\nBLOCK-" + field + controls + "\\nlast line";
      // This replaces only the text between the quotes, so the quotes stay and the JSON remains
      // valid.
      text.replace(at + 1, end - at - 1, value);
      // This skips past the inserted value and its closing quote. The replacement holds no '"'
      // followed by a mark, so it is never matched again.
      at += value.size() + 2;
    }
  }
  return text;
}

// What may not reach a terminal raw: C0 controls but line feeds and tabs, DEL,
// the C1 controls (as UTF-8 or as lone bytes) and the bidirectional controls.
bool drives_terminal(const std::string& text, std::size_t& at) {
  // On a true result, `at` holds the offset of the first offending byte. On false it ends at the
  // text's size.
  for (at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // ASCII: every C0 control except line feed and tab, and DEL.
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return true;
      continue;
    }
    std::size_t next = at;
    // next_char decodes one character from `at` and moves `next` past it.
    const char32_t c = next_char(text, next);
    // A decoded U+FFFD that is not spelled out as its own three bytes marks an undecodable byte.
    // Of those, only a lone byte in 0x80–0x9F counts, since it would be a C1 control on an 8-bit
    // terminal.
    if (c == 0xFFFD && text.compare(at, 3, "\xEF\xBF\xBD") != 0) {
      if (byte >= 0x80 && byte <= 0x9F) return true;  // a lone C1 byte
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      return true;
    }
    // The loop's ++at then lands on the next character's first byte.
    at = next - 1;
  }
  return false;
}

// Every line of `text` that a forged field starts: a one-line field's text
// first on a line, or a block's line at column 0.
std::vector<std::string> forged_lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // This is the first non-blank column. A line of blanks only leaves npos, and that never counts
    // as forged.
    const std::size_t first = line.find_first_not_of(" \t");
    // A BLOCK- line counts only at column 0, since indented block lines are allowed. A FORGED-
    // text counts wherever it is the first thing on a line, so an indent does not hide a one-line
    // field that broke out.
    if (line.starts_with("BLOCK-") || (first != std::string::npos && line.compare(first, 7, "FORGED-") == 0))
      found.push_back(line);
  }
  return found;
}

// One scripted answer: the route it serves, its status, and its body. In the sweep tests a body
// that starts with { or [ is JSON.
struct Reply {
  std::string method, path;
  int status;
  std::string body;
};

// One command run against scripted replies, with the exit status and standard input it expects.
struct Sweep {
  std::vector<std::string> args;
  std::vector<Reply> replies;
  int status = 0;
  std::string input = "";
  /// Run with the global `--json` (for a sweep that reads the printed JSON).
  bool json = true;
};

TEST_F(HostileInput, ServerTextStaysInsideTheProgramsLines) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  sandbox.set_env("ORVEL_BROWSER", "none");
  // This quorum template marks every string field as hostile. The prompt and context use % because
  // they may span lines; the other fields must stay on one line.
  const std::string quorum = R"({"id":"@id","mode":"@mode","prompt":"%prompt","source_ids":["@source"],)"
                             R"("state":"@state","tier_label":"@tier","evidence_policy":"@policy","unit":"@unit",)"
                             R"("choices":["@choice"],"deadline":"@deadline","reviewer_aliases":["@alias"],)"
                             R"("context":"%context"})";
  const std::string card = R"({"id":"@id","headline":"@headline","summary":"%summary","category":"@category",)"
                           R"("prompt":"%prompt","unit":"@unit","tally":{"for_count":1,"against_count":0},)"
                           R"("comment_count":1,"created_at":"@created","viewer_vote":"@vote",)"
                           R"("context":"%context","confidence_label":"@label"})";
  const std::string comment = R"({"id":"@id","created_at":"@created","body":"%body","upvotes":1,"downvotes":0,)"
                              R"("score":1,"viewer_vote":"@vote","state":"@state",)"
                              R"("author":{"display_name":"@author","kind":"@kind"}})";
  const std::string thread = R"({"id":"@id","title":"@title","state":"@state","stage":"@stage","type":"@type",)"
                             R"("nickname":"@nickname","workstream":"@workstream","note":"@note",)"
                             R"("goal":"%goal","summary":"%summary","hint":"%hint","branch":"@branch",)"
                             R"("nextStage":"@next","owner":{"kind":"@ownerkind","name":"@owner"},)"
                             R"("parent":{"kind":"@homekind","id":"@home"},)"
                             R"("waitingOn":{"kind":"@waitkind","name":"@waiting"},)"
                             R"("acceptance":[{"label":"@acceptance","done":false}],)"
                             R"("verification":["@step"],)"
                             R"("relations":[{"kind":"@relkind","id":"@relid","title":"@reltitle","state":"@relstate"}],)"
                             R"("capsules":[{"headline":"@capsule","done":["@done"],"next":["@nextitem"],)"
                             R"("context":["%capsulecontext"],"artifacts":[{"label":"@artifact","href":"@href"}]}]})";
  const std::string horizon = R"({"id":"@id","name":"@name","nickname":"@nickname","outcome":"@outcome",)"
                              R"("rank":1,"parked":{"atHours":3,"note":"@parked"},)"
                              R"("workstreams":[{"rank":1,"id":"@wsid","name":"@wsname"}]})";
  // The sweeps cover the commands that print reply fields. Some expect status 1 because the reply
  // is an error or a rejection that the command reports as a failure.
  const Sweep sweeps[] = {
      {{"whoami"},
       {{"GET", "/internal/whoami", 200,
         R"({"username":"@username","actor_kind":"persona","display_name":"@display","persona_slug":"@slug",)"
         R"("user_id":"@user","sign_in_user_id":"@owner"})"}}},
      {{"auth", "login"}, {{"POST", "/oauth/token", 400, R"({"error":"@error"})"}}, 1, "code-1\n"},
      {{"tamsy", "me"},
       {{"GET", "/v1/tamsy/me", 200,
         R"({"actor_kind":"@kind","id":"@id","display":"@display","session_kind":"@session"})"}}},
      {{"tamsy", "quorum", "show", "q1"},
       {{"GET", "/v1/tamsy/quorums/q1", 200, quorum},
        {"GET", "/v1/tamsy/sources", 403, R"({"error":{"code":"forbidden","message":"@unavailable"}})"}}},
      {{"tamsy", "quorum", "cancel", "q1"},
       {{"POST", "/v1/tamsy/quorums/q1/cancel", 200, R"({"id":"@id","state":"@state","findings":[]})"}}},
      {{"tamsy", "quorum", "start", "q1"},
       {{"POST", "/v1/tamsy/quorums/q1/start", 200, R"({"id":"@id","state":"@state","findings":[]})"}}},
      {{"tamsy", "quorum", "start", "q1"},
       {{"POST", "/v1/tamsy/quorums/q1/start", 200,
         R"({"id":"@id","state":"revise","decision_id":"@decision","findings":[{"rule_id":"@rule",)"
         R"("severity":"reject","suggestions":[{"kind":"reword","question":"%question"}]}]})"}},
       1},
      {{"tamsy", "quorum", "start", "q1"},
       {{"POST", "/v1/tamsy/quorums/q1/start", 200,
         R"({"id":"@id","state":"revise","decision_id":"@decision","findings":[{"rule_id":"deadline.binary_anchor",)"
         R"("severity":"reject","suggestions":[{"kind":"reword","question":"%question"}]}]})"}},
       1},
      {{"tamsy", "quorum", "rate", "d1", "--up"},
       {{"PUT", "/v1/tamsy/gatekeeper/decisions/d1/rating", 200, R"({"decision_id":"@decision","rating":"@rating"})"}}},
      {{"tamsy", "verdict", "show", "v-1"}, {{"GET", "/v1/tamsy/verdicts/v-1", 200, card}}},
      {{"tamsy", "feed"},
       {{"GET", "/v1/tamsy/feed", 200, R"({"cards":[)" + card + R"(],"has_more":true,"next_cursor":"@cursor"})"}}},
      {{"tamsy", "comment", "list", "v-1"},
       {{"GET", "/v1/tamsy/verdicts/v-1/comments", 200,
         R"({"comments":[)" + comment + R"(],"comment_count":1,"next_cursor":"@cursor","truncated":false})"}}},
      {{"tamsy", "comment", "add", "v-1", "-m", "hi"},
       {{"POST", "/v1/tamsy/verdicts/v-1/comments", 201, R"({"id":"@id"})"}}},
      {{"tdrl", "diff", "comment", "o/r", "--commit", "abc", "--file", "a.c", "--line", "1", "-m", "hi"},
       {{"GET", "/internal/whoami", 200, R"({"username":"ann"})"},
        {"POST", "/internal/repos/o/r/commits/abc/comments", 201,
         R"({"id":"@id","path":"@path","line":1,"body_md":"%body"})"}}},
      {{"tdrl", "repo", "delete", "acme/w", "--confirm", "acme/w"},
       {{"POST", "/v1/repos/acme/w/delete", 200, R"({"owner":"@owner","name":"@name","purge_after":"@purge"})"}}},
      {{"tdrl", "repo", "get-visibility", "acme/w"},
       {{"GET", "/v1/repos/acme/w/settings", 200, R"({"owner":"@owner","name":"@name","is_public":true})"}}},
      {{"tdrl", "repo", "pending-deletion"},
       {{"GET", "/v1/repos/deletion-pending", 200,
         R"({"repos":[{"owner":"@owner","name":"@name","purge_after":"@purge"}],"next_cursor":"@cursor"})"}}},
      {{"quarin", "ls"},
       {{"GET", "/api/quarin/threads", 200, R"({"items":[)" + thread + R"(],"total":1,"nextCursor":"@cursor"})"}}},
      {{"quarin", "show", "qt-1"}, {{"GET", "/api/quarin/threads/qt-1", 200, thread}}},
      {{"quarin", "brief", "qt-1"}, {{"GET", "/api/quarin/threads/qt-1", 200, thread}}},
      {{"quarin", "horizon", "ls"}, {{"GET", "/api/quarin/horizons", 200, "[" + horizon + "]"}}},
      {{"quarin", "ws", "ls"},
       {{"GET", "/api/quarin/workstreams", 200,
         R"([{"id":"@id","name":"@name","nickname":"@nickname","parent":"@parent","stats":{}}])"}}},
      {{"quarin", "ws", "show", "pay"},
       {{"GET", "/api/quarin/workstreams/pay", 200,
         R"({"id":"@id","name":"@name","slug":"@slug","goal":"%goal","standing":{"kind":"@standing"}})"}}},
      {{"quarin", "import-status", "qi-1"},
       {{"GET", "/api/quarin/imports/qi-1", 200,
         R"({"id":"@id","state":"@state","error":"@error","items":[{"ref":"@ref","status":"@status",)"
         R"("threadId":"@thread","reason":"@reason"}]})"}}},
      {{"quarin", "focus"},
       {{"GET", "/api/quarin/focus", 200,
         R"({"horizon":{"id":"@id","name":"@name","outcome":"@outcome"},"path":[{"rank":1,"id":"@wsid",)"
         R"("name":"@wsname","goal":"%goal","horizonName":"@horizon","standing":{"kind":"@standing"},)"
         R"("pullable":[{"id":"@pullid","title":"@pulltitle"}]}],"factLine":"@fact",)"
         R"("secondary":{"name":"@secondary","threads":[{"id":"@secid","title":"@sectitle","from":"@from"}]},)"
         R"("lanes":[],"quickWins":[],"looseEnds":0,"at":"@at"})"}}},
      {{"quarin", "park", "qt-1", "--note", "n"},
       {{"PATCH", "/api/quarin/threads/qt-1", 200,
         R"({"id":"@id","title":"@title","parent":{"kind":"@homekind","id":"@home"},)"
         R"("parked":{"atHours":2,"note":"@note"}})"}}},
      {{"quarin", "unpark", "qt-1"},
       {{"PATCH", "/api/quarin/threads/qt-1", 200, R"({"id":"@id","title":"@title"})"}}},
      {{"inbox", "ls"},
       {{"GET", "/api/notifications", 200,
         R"({"notifications":[{"id":"@id","subject_title":"@subject"}],"next_cursor":"@cursor"})"}}},
      // Last: other commands ask who is signed in.
      {{"whoami"}, {{"GET", "/internal/whoami", 500, R"({"message":"@message"})"}}, 1},
      {{"whoami"}, {{"GET", "/internal/whoami", 502, "bad\r\n\tFORGED-body\x1b[2J"}}, 1},
  };
  // Routes set by earlier sweeps stay registered. A command that also calls whoami gets the
  // hostile whoami of the first sweep until the last two sweeps replace it.
  for (const Sweep& sweep : sweeps) {
    std::string name;
    // The trace joins the arguments with spaces, so a failure names the command that caused it.
    for (const std::string& arg : sweep.args) name += arg + " ";
    SCOPED_TRACE(name);
    // JSON templates get their marks filled in. The plain-text 502 body is sent as written, since
    // it already holds its own forged line and controls.
    for (const Reply& reply : sweep.replies)
      service.on(reply.method, reply.path,
                 reply.body.starts_with("{") || reply.body.starts_with("[")
                     ? FakeReply::json(reply.status, hostile_reply(reply.body))
                     : FakeReply::text(reply.status, reply.body));
    OrvelRun r = run(sweep.args, sweep.input);
    EXPECT_EQ(r.status, sweep.status) << r.out << r.err;
    // Standard output and standard error are checked alike, since a forged line on either reaches
    // the terminal.
    for (const std::string* text : {&r.out, &r.err}) {
      const std::vector<std::string> forged = forged_lines(*text);
      // gtest evaluates the streamed message only when the expectation fails, so front() is called
      // only on a non-empty list.
      EXPECT_TRUE(forged.empty()) << forged.front() << "\nin\n" << *text;
      std::size_t at = 0;
      EXPECT_FALSE(drives_terminal(*text, at)) << "at byte " << at << " of\n" << *text;
    }
    // Where the forgery had nowhere to go, the sweep would prove nothing.
    EXPECT_THAT(r.out + r.err, HasSubstr("FORGED-")) << r.out << r.err;
  }
}

// `--json` prints a reply as it came: a number's text (past 64 bits, a
// decimal's zeros, an exponent, a negative zero) and a repeated key stay, in
// every command that prints one, while the writer still escapes what a
// terminal would act on.
TEST_F(HostileInput, JsonOutputKeepsTheReplyAsReceived) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // Each value checks one thing kept in the output: a 23-digit integer, a trailing zero, an
  // exponent, a negative zero, a repeated key, and a string of bidi and escape controls.
  const std::string values = R"("big":12345678901234567890123,"dec":1.50,"exp":1e2,"neg":-0,"twice":1,"twice":2,)"
                             R"("bidi":"\u202e\u001b[2J")";
  // The same object serves most routes, so every command is checked against identical text.
  const std::string object = "{" + values + "}";
  // The last sweep turns --json off because that command prints its report as JSON on its own.
  const Sweep sweeps[] = {
      {{"whoami"}, {{"GET", "/internal/whoami", 200, object}}},
      {{"tamsy", "me"}, {{"GET", "/v1/tamsy/me", 200, object}}},
      {{"tamsy", "quorum", "show", "q1"}, {{"GET", "/v1/tamsy/quorums/q1", 200, object}}},
      {{"tamsy", "quorum", "cancel", "q1"}, {{"POST", "/v1/tamsy/quorums/q1/cancel", 200, object}}},
      {{"tamsy", "quorum", "start", "q1"},
       {{"POST", "/v1/tamsy/quorums/q1/start", 422,
         R"({"error":{"code":"gate_rejected","message":"m","details":{}},)" + values + "}"}},
       1},
      {{"tamsy", "verdict", "show", "v-1"}, {{"GET", "/v1/tamsy/verdicts/v-1", 200, object}}},
      {{"tdrl", "settings", "get"}, {{"GET", "/v1/settings", 200, object}}},
      {{"tdrl", "repo", "list"}, {{"GET", "/internal/repos", 200, "[" + object + "]"}}},
      {{"auth", "tokens"}, {{"GET", "/api/me/machine-tokens", 200, R"({"tokens":[)" + object + "]}"}}},
      {{"quarin", "show", "qt-1"}, {{"GET", "/api/quarin/threads/qt-1", 200, object}}},
      {{"quarin", "loose-ends", "--kind", "all", "--limit", "5"},
       {{"GET", "/api/quarin/loose-ends", 200, object}, {"GET", "/api/quarin/loose-ends/parents", 200, object}}},
      {{"inbox", "ls"}, {{"GET", "/api/notifications", 200, R"({"notifications":[],"next_cursor":null,)" + values + "}"}}},
      // Records the command makes of what it received keep the values too.
      {{"persona", "show", "p1"},
       {{"GET", "/api/me/personas", 200,
         R"([{"id":"p0","slug":"a","big":1.0},{"id":"p1","slug":"b",)" + values + "}]"}}},
      {{"persona", "create", "b", "--display-name", "B", "--email", "b@x"},
       {{"POST", "/api/me/personas", 200, R"({"id":"p1",)" + values + "}"},
        {"POST", "/api/me/personas/p1/email-verification", 200, object}}},
      {{"tdrl", "diff", "list", "o/r"},
       {{"GET", "/internal/repos/o/r/diffs", 200, R"([{"name":"d0","n":1.0},{"name":"d",)" + values + "}]"}}},
      {{"tdrl", "diff", "show", "o/r", "d"}, {{"GET", "/internal/repos/o/r/diffs/d", 200, object}}},
      {{"quarin", "ls", "--all"},
       {{"GET", "/api/quarin/threads", 200,
         R"({"total":1,"items":[{"id":"qt-1",)" + values + R"(}],"nextCursor":null})"}}},
      {{"tamsy", "quorum", "report", "q1"},
       {{"GET", "/v1/tamsy/quorums/q1/report", 200,
         R"({"quorum_id":"q1","captured_at":"2025-03-01T09:30:00Z","aggregate":)" + object + "}"}},
       0,
       "",
       false},
  };
  for (const Sweep& sweep : sweeps) {
    std::string name;
    for (const std::string& arg : sweep.args) name += arg + " ";
    SCOPED_TRACE(name);
    for (const Reply& reply : sweep.replies)
      service.on(reply.method, reply.path, FakeReply::json(reply.status, reply.body));
    std::vector<std::string> args = sweep.args;
    // --json is a global option, so it goes before the subcommand.
    if (sweep.json) args.insert(args.begin(), "--json");
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, sweep.status) << r.err;
    // The writer prints "key": value pairs one to a line, so each value must appear in its
    // received spelling. Both copies of the repeated key must appear.
    for (const char* line : {"\"big\": 12345678901234567890123,", "\"dec\": 1.50,", "\"exp\": 1e2,", "\"neg\": -0,",
                             "\"twice\": 1,", "\"twice\": 2,", R"("bidi": "\u202e\u001b[2J")"})
      EXPECT_THAT(r.out, HasSubstr(line)) << r.out;
  }
}

// A command the program prints with an id from a reply as a positional runs
// as printed: an id that begins with "-" would otherwise read as an option.
TEST_F(HostileInput, AnIdHintRunsAsPrinted) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  struct Case {
    Sweep sweep;
    /// The text just before the printed command.
    std::string before;
    /// What the printed command asks the service for.
    std::string requested;
  };
  // Every id in these replies starts with "-", so a printed hint that put the id as a bare
  // positional would be parsed as an option when rerun.
  const Case cases[] = {
      {{{"quarin", "import", "-", "--wait"},
        {{"POST", "/api/quarin/imports", 202, R"({"id":"-i","state":"queued"})"},
         {"GET", "/api/quarin/imports/-i", 503, R"({"message":"board down"})"}},
        0,
        "[]"},
       "read it later with `",
       "GET /api/quarin/imports/-i"},
      {{{"tamsy", "quorum", "start", "q1"},
        {{"POST", "/v1/tamsy/quorums/q1/start", 200, R"({"id":"-r","state":"running"})"}}},
       "next: ",
       "GET /v1/tamsy/quorums/-r/"},
      {{{"tamsy", "quorum", "start", "q1"},
        {{"POST", "/v1/tamsy/quorums/q1/start", 200, R"({"id":"-r","state":"revise","decision_id":"-d"})"}}, 1},
       "start it as written: ",
       "POST /v1/tamsy/quorums/-r/start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    for (const Reply& reply : c.sweep.replies)
      service.on(reply.method, reply.path, FakeReply::json(reply.status, reply.body));
    const OrvelRun r = run(c.sweep.args, c.sweep.input);
    EXPECT_EQ(r.status, c.sweep.status) << r.err;
    const std::string printed = r.out + r.err;
    // The hint is found by its leading text, followed by the program name and a space.
    const std::size_t at = printed.find(c.before + "orvel ");
    ASSERT_NE(at, std::string::npos) << printed;
    // The offset skips the leading text and "orvel " (6 bytes). The command ends at the closing
    // backtick or at the end of the line.
    const std::size_t begin = at + c.before.size() + 6;
    const std::string line = printed.substr(begin, printed.find_first_of("`\n", begin) - begin);
    const std::size_t before = service.request_count();
    (void)run(shell_words(line));
    // A hint that parsed as an option could fail before sending anything, so the count must grow.
    ASSERT_GT(service.request_count(), before) << line;
    // The first request of the rerun must be the one the hint names. For the id "-i", that is "GET
    // /api/quarin/imports/-i".
    const RecordedRequest sent = service.requests()[before];
    EXPECT_THAT(sent.method + " " + sent.path, StartsWith(c.requested)) << line;
  }
}

// A value as a JSON string literal, its controls escaped.
std::string quoted(const std::string& value) { return nlohmann::ordered_json(value).dump(); }

// Every line of `text` longer than `bytes`, shortened for the message.
std::vector<std::string> lines_over(const std::string& text, std::size_t bytes) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > bytes) found.push_back(line.substr(0, 80) + "… (" + std::to_string(line.size()) + " bytes)");
  return found;
}

// One error path that quotes a reply's value. `script` routes the services for each value in turn;
// `status` is the exit status the error path must produce.
struct QuotingError {
  std::string name;
  std::vector<std::string> args;
  /// Scripts the services so that the error quotes `value`, a field of a reply.
  std::function<void(FakeService& service, Sandbox& sandbox, const std::string& value)> script;
  std::string input = "";
  /// 0 where the error is a warning: the service accepted the write.
  int status = 1;
};

// Errors of the program's own that quote a value from a reply: whatever the
// value holds, it stays inside the error's line, and a value of a mebibyte
// gives an error a person can read.
TEST_F(HostileInput, AReplysValueQuotedInAnErrorStaysInsideTheErrorsLine) {
  using Script = std::function<void(FakeService&, Sandbox&, const std::string&)>;
  // This builds a script for one route whose body is made by `body` from the value's JSON literal.
  auto reply = [](std::string method, std::string path, int status, std::function<std::string(const std::string&)> body) {
    return Script([=](FakeService& service, Sandbox&, const std::string& value) {
      service.on(method, path, FakeReply::json(status, body(quoted(value))));
    });
  };
  // This runs two scripts in order, for commands that need more than one route.
  auto both = [](Script first, Script second) {
    return Script([=](FakeService& service, Sandbox& sandbox, const std::string& value) {
      first(service, sandbox, value);
      second(service, sandbox, value);
    });
  };
  // This builds a script for a route with a fixed body that ignores the value.
  auto fixed = [](std::string method, std::string path, int status, std::string body) {
    return Script([=](FakeService& service, Sandbox&, const std::string&) {
      service.on(method, path, FakeReply::json(status, body));
    });
  };
  const Script personas = fixed("GET", "/api/me/personas", 200, R"([{"slug":"bot","id":"p1","email":"b@x"}])");
  const std::string diff = "/internal/repos/o/r/diffs/d";
  // v.substr(1) drops the literal's opening quote, so the value continues the message string. For
  // value abc the body is {"message":"cannot merge from abc"}.
  auto conflict = [&](std::string method, std::string path, std::string prefix) {
    return reply(method, path, 409, [prefix](const std::string& v) {
      return R"({"message":")" + prefix + " " + v.substr(1) + "}";
    });
  };
  // A persona's credential due for renewal, and the identity its whoami names.
  auto persona_renewal = [&](std::function<std::string(const std::string&)> whoami) {
    // The sign-in changes from the environment token to a stored persona credential. Its expiry is
    // an hour ahead and its auth base points at the fake service.
    return Script([=, this](FakeService& service, Sandbox& box, const std::string& value) {
      box.set_env("ORVEL_TOKEN", std::nullopt);
      box.set_env("ORVEL_AGENT", "rev");
      store(R"({"persona:rev":{"access_token":"old-p","auth_base_url":")" + service.base_url() +
            R"(","access_expires_at":)" + std::to_string(std::time(nullptr) + 3600) + "}}");
      service.on("GET", "/internal/whoami", FakeReply::json(200, whoami(quoted(value))));
    });
  };
  // Both id and name are spliced as JSON literals, so callers pass them already quoted.
  auto source = [](const std::string& id, const std::string& name) {
    return R"({"id":)" + id + R"(,"display_name":)" + name +
           R"(,"kind":"directory","adapter_policy":"default","attached":false,"created_at":"2025-03-01T09:30:00Z"})";
  };
  // A Git credential request: key=value lines ended by a blank line.
  const std::string git_request = "protocol=https\nhost=" + std::string(kCodeReviewHost) + "\npath=o/r.git\n\n";

  const QuotingError cases[] = {
      {"a repeated notification id",
       {"inbox", "ls", "--all", "--max-pages", "5"},
       [](FakeService& service, Sandbox&, const std::string& value) {
         // The same row comes back on both pages, so the listing meets the same id twice and must
         // quote it in its error.
         const std::string row = R"({"id":)" + quoted(value) + R"(,"subject_title":"s"})";
         service.on_sequence("GET", "/api/notifications",
                             {FakeReply::json(200, R"({"notifications":[)" + row + R"(],"next_cursor":"c2"})"),
                              FakeReply::json(200, R"({"notifications":[)" + row + R"(],"next_cursor":null})")});
       }},
      {"a pending verification's email",
       {"persona", "ensure", "bot"},
       both(personas, reply("POST", "/api/me/personas/p1/email-verification", 200,
                            [](const std::string& v) { return R"({"status":"pending","email":)" + v + "}"; }))},
      {"a token without a label",
       {"persona", "browse-approve", "code-1", "--persona", "bot"},
       both(personas, reply("GET", "/api/me/personas/p1/machine-tokens", 200,
                            [](const std::string& v) { return R"({"tokens":[{"id":)" + v + R"(,"revoked_at":null}]})"; }))},
      {"a token's label that is not a run id",
       {"persona", "browse-approve", "code-1", "--persona", "bot"},
       both(personas, reply("GET", "/api/me/personas/p1/machine-tokens", 200, [](const std::string& v) {
              return R"({"tokens":[{"id":"t1","label":)" + v + R"(,"revoked_at":null}]})";
            }))},
      {"an unexpected revoke reply",
       {"persona", "browse-revoke", "r-1"},
       reply("POST", "/api/me/persona-browser/revoke", 200,
             [](const std::string& v) { return R"({"status":)" + v + "}"; }),
       "",
       0},
      {"merge refused from a state", {"tdrl", "diff", "merge", "o/r", "d"}, conflict("POST", diff + "/merge", "cannot merge from")},
      {"close refused from a state", {"tdrl", "diff", "close", "o/r", "d"}, conflict("POST", diff + "/close", "cannot close from")},
      {"unready refused from a state", {"tdrl", "diff", "unready", "o/r", "d"},
       conflict("POST", diff + "/unready", "cannot merge from")},
      {"retarget refused from a state", {"tdrl", "diff", "update", "o/r", "d", "--target", "t"},
       conflict("PATCH", diff, "cannot edit target from")},
      {"show refused from a state", {"tdrl", "diff", "show", "o/r", "d"}, conflict("GET", diff, "cannot merge from")},
      {"an unknown suggested parent kind",
       {"quarin", "loose-ends", "--kind", "home", "--limit", "10"},
       reply("GET", "/api/quarin/loose-ends", 200, [](const std::string& v) {
         return R"({"home":{"items":[{"id":"qt-1","title":"t","suggested":{"parent":{"value":{"kind":)" + v +
                R"(}}}}],"total":1,"nextCursor":null}})";
       })},
      {"an unknown derived chunk kind",
       {"quarin", "ws", "show", "pay"},
       reply("GET", "/api/quarin/workstreams/pay", 200, [](const std::string& v) {
         return R"({"id":"w1","name":"n","slug":"pay","plan":{"derivedPath":{"chunks":[)"
                R"({"sourceWorkstream":{"id":"w1"},"kind":)" + v + "}]}}}";
       })},
      {"an import ticket's id that names no import",
       {"quarin", "import", "-", "--wait"},
       reply("POST", "/api/quarin/imports", 202, [](const std::string& v) { return R"({"id":)" + v + "}"; }),
       "{}",
       0},
      {"a failed import's reason",
       {"quarin", "import", "-", "--wait"},
       both(fixed("POST", "/api/quarin/imports", 202, R"({"id":"qi-1"})"),
            reply("GET", "/api/quarin/imports/qi-1", 200,
                  [](const std::string& v) { return R"({"id":"qi-1","state":"failed","error":)" + v + "}"; })),
       "{}"},
      {"the id of a thread whose receipt cannot print, told for the next step",
       {"quarin", "create", "--title", "T", "--goal", "g"},
       reply("POST", "/api/quarin/threads", 200, [](const std::string& v) { return R"({"id":)" + v + "}"; }),
       "",
       0},
      {"sources that a short id names",
       {"tamsy", "source", "show", "abcdefgh"},
       reply("GET", "/v1/tamsy/sources", 200, [&](const std::string& v) {
         // Both sources get the same id beginning "abcdefgh-", so the short id matches two sources
         // and the error lists them.
         const std::string id = R"("abcdefgh-)" + v.substr(1);
         return R"({"sources":[)" + source(id, R"("a")") + "," + source(id, R"("b")") + "]}";
       })},
      {"the sources an unknown name is not",
       {"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P", "--source", "Nope"},
       reply("GET", "/v1/tamsy/sources", 200,
             [&](const std::string& v) { return R"({"sources":[)" + source(v, v) + "]}"; })},
      {"the kind a persona's credential acts as",
       {"git-credential", "get"},
       persona_renewal([](const std::string& v) { return R"({"actor_kind":)" + v + "}"; }),
       git_request},
      {"the persona a persona's credential acts as",
       {"git-credential", "get"},
       persona_renewal([](const std::string& v) {
         return R"({"actor_kind":"persona","persona_slug":)" + v + R"(,"persona_id":"p-1"})";
       }),
       git_request},
  };
  // Escape and clear, bell, backspace, DEL, U+009B and the right-to-left override: each one a
  // character the output checks forbid.
  const std::string controls = "\x1b[2J\x07\b\x7f\u009b\u202e";
  for (const QuotingError& c : cases) {
    SCOPED_TRACE(c.name);
    // Two values go through every case: a short one that tries to break the line and drive the
    // terminal, and one of more than a mebibyte.
    for (const std::string& value : {"x\r\n\tFORGED-value" + controls, "FORGED-" + std::string(1 << 20, 'y')}) {
      const bool huge = value.size() > 1000;
      // Reset before each run because persona_renewal clears ORVEL_TOKEN and sets ORVEL_AGENT for
      // its own case.
      sandbox.set_env("ORVEL_TOKEN", "tok");
      sandbox.set_env("ORVEL_AGENT", std::nullopt);
      c.script(service, sandbox, value);
      OrvelRun r = run(c.args, c.input);
      EXPECT_EQ(r.status, c.status) << r.out.substr(0, 500) << r.err.substr(0, 500);
      // The value must actually be quoted, since a line check on an error that omits it would
      // prove nothing.
      EXPECT_THAT(r.err, HasSubstr("FORGED-")) << r.err.substr(0, 500);
      if (huge) {
        // An error that quoted the whole mebibyte would be far above 10,000 bytes. The line checks
        // are skipped because this value holds no controls.
        EXPECT_LT(r.err.size(), 10'000u) << r.err.substr(0, 300);
        continue;
      }
      for (const std::string* text : {&r.out, &r.err}) {
        const std::vector<std::string> forged = forged_lines(*text);
        EXPECT_TRUE(forged.empty()) << forged.front() << "\nin\n" << *text;
        std::size_t at = 0;
        EXPECT_FALSE(drives_terminal(*text, at)) << "at byte " << at << " of\n" << *text;
      }
    }
  }
}

// A table with one cell of a mebibyte: the cell is cut, and the other rows
// keep their width.
TEST_F(HostileInput, AHugeTableCellIsCutAndTheOtherRowsStay) {
  sandbox.set_env("ORVEL_TOKEN", "tok");
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::function<std::string(const std::string& huge)> body;
    std::string other_row;
  };
  const Case cases[] = {
      {{"tdrl", "repo", "list"}, "/internal/repos",
       [](const std::string& huge) {
         return R"([{"owner":"o","name":")" + huge + R"(","is_public":true,"default_branch":"main","git_url":"g1"},)"
                R"({"owner":"o","name":"small","is_public":false,"default_branch":"main","git_url":"g2"}])";
       },
       "o      small"},
      {{"auth", "tokens"}, "/api/me/machine-tokens",
       [](const std::string& huge) {
         return R"({"tokens":[{"id":"t1","token_prefix":"ab","label":")" + huge + R"(","revoked_at":null},)"
                R"({"id":"t2","token_prefix":"cd","label":"laptop","revoked_at":null}]})";
       },
       "t2  cd      user     laptop"},
      {{"inbox", "ls"}, "/api/notifications",
       [](const std::string& huge) {
         return R"({"notifications":[{"id":")" + huge + R"(","subject_title":"s"},{"id":"n2","subject_title":"t"}],)"
                R"("next_cursor":null})";
       },
       "n2"},
  };
  // Exactly 1,048,576 'w' bytes put in one cell.
  const std::string huge(1 << 20, 'w');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    service.on("GET", c.path, FakeReply::json(200, c.body(huge)));
    OrvelRun r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
    // A cell cut short keeps every printed line under 2000 bytes.
    const std::vector<std::string> long_lines = lines_over(r.out, 2000);
    EXPECT_TRUE(long_lines.empty()) << long_lines.front();
    // The cell keeps 255 characters and ends in an ellipsis.
    EXPECT_THAT(r.out, HasSubstr(std::string(255, 'w') + "\u2026"));
    // The other row must start its own line with its usual column spacing, so the huge cell did
    // not widen the other columns.
    EXPECT_THAT(r.out, HasSubstr("\n" + c.other_row)) << r.out.substr(0, 3000);
  }
}

// ---- stored files ---------------------------------------------------------------

TEST_F(HostileInput, SignInFlowsRefuseAConfigTheyCannotRead) {
  // The configuration names the auth host; nothing may fall back to the
  // built-in one (kept on a dead loopback proxy, should it be tried).
  sandbox.set_env("ORVEL_AUTH_BASE_URL", std::nullopt);
  sandbox.set_env("https_proxy", "http://127.0.0.1:9");
  sandbox.set_env("no_proxy", "127.0.0.1");
  sandbox.set_env("ORVEL_BROWSER", "none");
  // The first line is valid and names the fake service. The second has no value, which makes the
  // whole file a parse error.
  put_file(config(), "auth_base_url = \"" + service.base_url() + "\"\nbroken = \n");
  const std::vector<std::vector<std::string>> flows = {
      {"auth", "login"}, {"auth", "logout", "--revoke"}, {"auth", "renew"}};
  for (const auto& args : flows) {
    SCOPED_TRACE(args[1]);
    store_user_token("acc");
    OrvelRun r = run(args, "code-1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: parse config " + config().string() + "\n"));
    // A flow that stopped at the broken config must not have touched the stored refresh token.
    EXPECT_THAT(credentials(), HasSubstr("\"refresh_token\":\"ref\""));
  }
  // No flow may reach even the host the config names, since the file was never accepted.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(HostileInput, ATokenThatCannotBeSentIsNeverStored) {
  sandbox.set_env("ORVEL_BROWSER", "none");
  // This suffix closes the token string and adds the other mint fields. Appended to
  // {"token":"new\r\nX: 1 it yields a token holding CR and LF.
  const std::string minted = R"(","id":"i","token_prefix":"p","expires_at":4102444800})";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string path;
    FakeReply reply;
  };
  // Each case puts a control character or a blank into a token: from stdin, in a minted token, or
  // in the sign-in reply, as the escaped U+0085 or U+0000.
  const Case cases[] = {
      {{"auth", "set", "--stdin"}, "tok\x1b[2J-12345\n", "", {}},
      {{"auth", "set", "--stdin"}, "tok\t12345\n", "", {}},
      {{"auth", "renew"}, "", "/api/me/machine-token", FakeReply::json(200, R"({"token":"new\r\nX: 1)" + minted)},
      {{"auth", "renew"}, "", "/api/me/machine-token", FakeReply::json(200, R"({"token":" )" + minted)},
      {{"auth", "login"}, "code-1\n", "/oauth/token",
       FakeReply::json(200, R"({"access_token":"a\u0085b","expires_in":3600})")},
      {{"auth", "login"}, "code-1\n", "/oauth/token",
       FakeReply::json(200, R"({"access_token":"a","refresh_token":"r\u0000","expires_in":3600})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.input);
    store_user_token("old-token");
    const std::string before = credentials();
    // The set cases send nothing, so their default reply is never registered.
    if (!c.path.empty()) service.on("POST", c.path, c.reply);
    OrvelRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::AnyOf(HasSubstr("token holds a control character"),
                                        HasSubstr("token must not be empty"),
                                        HasSubstr("mint response carried a blank token")));
    // Byte-for-byte equality: a rejected token must leave the old credentials as they were.
    EXPECT_EQ(credentials(), before);
  }
}

// What another program says when it fails reads as its own lines, quoted
// under the error that names it: the reason a store gave included, a tab as
// blanks, and nothing in it able to drive the terminal or start a line of
// the program's.
TEST_F(HostileInput, AnotherProgramsDiagnosticsAreQuotedLineByLine) {
  // On store, the script reads its input and fails with two lines, the second starting with a tab.
  // On clear, it writes an escape sequence, U+009B as UTF-8, a lone 0x9B, a tab, and a CR before
  // "Error: forged".
  put_file(sandbox.bin() / "secret-tool",
           "#!/bin/sh\n"
           "PATH=/usr/bin:/bin\n"
           "case \"$1\" in\n"
           "  store) cat >/dev/null\n"
           "    printf 'secret-tool: Cannot create an item in a locked collection\\n\\tunlock it first\\n' >&2; exit 1 ;;\n"
           "  clear) printf 'secret-tool: cannot clear\\n\\033[2J\\302\\233\\233' >&2\n"
           "    printf '1m\\tError: forged\\r\\n' >&2; exit 1 ;;\n"
           "esac\n"
           "exit 1\n",
           fs::perms(0755));
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"auth", "set", "tok-12345"},
       "Error: store credentials in Linux Secret Service failed\n\nCaused by:\n"
       "    secret-tool store failed (exit status 1):\n"
       "      secret-tool: Cannot create an item in a locked collection\n"
       "              unlock it first\n"},
      {{"auth", "logout"},
       "Error: clear credentials in Linux Secret Service failed\n\nCaused by:\n"
       "    secret-tool clear failed (exit status 1):\n"
       "      secret-tool: cannot clear\n"
       // The tab stands at the eighth cell: the next stop is the sixteenth.
       "      " + r + "[2J" + r + r + "1m        Error: forged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const OrvelRun failed = run(c.args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.ends_with(c.err)) << failed.err;
  }
  // A failed store leaves no credentials file behind.
  EXPECT_FALSE(fs::exists(credentials_path()));
}

// A lock's holder is named as the system shows it, and a name that is not
// UTF-8 (a lone 0x9B is CSI to a terminal that reads 8-bit controls) shows
// as U+FFFD; Ctrl-C at the wait ends the command as Ctrl-C ends any, the
// error naming the lock once and saying that nothing was stored.
TEST_F(HostileInput, ALockHoldersNameCannotDriveTheTerminal) {
  const fs::path lock = home() / "credentials.json.lock";
  fs::create_directories(home());
  const std::string lock_name = lock.string();
  // The child writes one byte here once it holds the lock, so the program starts only while the
  // lock is held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::prctl(PR_SET_NAME, "held\x9B" "2J");
    const int fd = ::open(lock_name.c_str(), O_RDWR | O_CREAT, 0600);
    // If the lock cannot be taken the child exits without writing, and the parent's read returns 0
    // and fails the assertion.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    // The child holds the lock until the parent kills it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char taken;
  // Both write ends are closed except the child's, so this returns 1 only after the child has the
  // lock, and 0 if the child died first.
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);

  OrvelProcess waiting(sandbox, {"auth", "set", "tok-12345"});
  // The message names the holder's pid and its name, with the bad byte shown as U+FFFD.
  const std::string told = "waiting for the lock " + lock_name + ", held by process " + std::to_string(holder) +
                           " (held\xEF\xBF\xBD" "2J) (at most 60 s; Ctrl-C stops waiting)\n";
  EXPECT_TRUE(wait_until([&] { return waiting.err().find(told) != std::string::npos; })) << waiting.err();
  // The interrupt arrives while the program is still waiting on the lock.
  waiting.interrupt();
  const OrvelRun r = waiting.wait();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_TRUE(r.err.ends_with(told + "Error: lock credentials " + lock_name +
                              "\n\nCaused by:\n    stopped waiting at Ctrl-C; nothing was stored\n"))
      << r.err;
  // The raw byte must not appear anywhere in the error output.
  EXPECT_EQ(r.err.find('\x9B'), std::string::npos);
  EXPECT_FALSE(fs::exists(credentials_path()));
}

TEST_F(HostileInput, ACredentialsFileThatCannotBeSeenIsNotReplaced) {
  fs::create_directories(home());
  fs::create_symlink("credentials.json", credentials_path());  // a loop: stat fails with ELOOP
  OrvelRun r = run({"auth", "set", "--stdin"}, "tok-12345\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: read credentials " + credentials_path().string() + "\n"));
  // The program must fail to read the file and leave the symlink in place, not replace it with a
  // new file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(credentials_path())));
}

TEST_F(HostileInput, AnImplausibleReleaseNameIsAFailedUpdateCheck) {
  FakeService site;
  // The update check is served by its own fake site.
  sandbox.use_install_site(site);
  // Unsetting this variable enables the update check for these runs.
  sandbox.set_env("ORVEL_NO_UPDATE_CHECK", std::nullopt);
  // setup-git writes Git configuration, and this keeps it inside the sandbox.
  sandbox.set_env("GIT_CONFIG_GLOBAL", (sandbox.root() / "gitconfig").string());
  ASSERT_TRUE(sandbox.link_tool("git"));
  const fs::path cache = sandbox.root() / "cache" / "orvel" / "update-check.json";
  struct Case {
    std::string version;
    bool shown;
  };
  // "0.12.0-" is 7 bytes, so 57 more make 64, the longest name shown. At 65 bytes, or with an
  // escape, a blank or an underscore, the name is refused.
  const Case cases[] = {
      {"0.12.0-" + std::string(57, 'a'), true},  // 64 bytes
      {"0.12.0-" + std::string(58, 'a'), false},
      {"0.12.0-" + std::string(5'000'000, 'a'), false},
      {"0.12.0\\u001b]0;x", false},
      {"0.12.0 rc1", false},
      {"0.12.0_1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.substr(0, 20));
    // Removing the cache makes every case perform a fresh check.
    fs::remove(cache);
    site.on("GET", "/cli/latest/version.json", FakeReply::json(200, R"({"version":")" + c.version + R"("})"));
    OrvelRun r = run_orvel_on_pty(sandbox, {"auth", "setup-git"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The update notice appears only for the plausible name.
    EXPECT_EQ(r.err.find("A new orvel") != std::string::npos, c.shown) << r.err.substr(0, 200);
    // Even a five-megabyte name must leave the cache under 200 bytes, so an implausible name is
    // not stored whole.
    EXPECT_LT(slurp(cache).size(), 200u);
  }
}

// The id of a process that has ended: the writer of a leftover temporary
// file killed before its rename.
pid_t ended_process() {
  // After waitpid reaps the child, the returned pid names no live process, barring reuse. A spawn
  // failure returns -1.
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A slot index staged by any process, live or not, is a leftover once the
// index's lock is ours: indexes are staged only under it.
TEST_F(HostileInput, TemporariesOfKilledWritersAreRemoved) {
  // A writer's temporary is named after its pid and a 16-character suffix. The two planted names
  // share the ended process's pid.
  const std::string dead = ".credentials.json.tmp-" + std::to_string(ended_process()) + "-";
  // Named after this test process, which is alive, so the program must keep it.
  const std::string live = ".credentials.json.tmp-" + std::to_string(::getpid()) + "-0123456789abcdef";
  // Expected to survive every run: the live writer's file and a name that does not follow the
  // pid-suffix pattern.
  const std::vector<std::string> kept = {live, ".credentials.json.tmp-notes"};
  auto plant = [&] {
    for (const std::string& name : {dead + "0123456789abcdef", dead + "fedcba9876543210"})
      put_file(home() / name, R"({"default":{"access_token":"leaked"}})");
    // The slot index temporary names pid 1, a process that is alive. It must still go, since the
    // index is staged only under its lock.
    put_file(home() / ".slots.json.tmp-1-0123456789abcdef", "");
    for (const std::string& name : kept) put_file(home() / name, "");
  };
  // This lists every name holding ".tmp-", sorted so it can be compared with the sorted expected
  // list.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home()))
      if (entry.path().filename().string().find(".tmp-") != std::string::npos)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());

  plant();
  // Storing a token takes the lock and must clear the leftovers while keeping the kept names.
  ASSERT_EQ(run({"auth", "set", "--stdin"}, "tok-12345\n").status, 0);
  EXPECT_EQ(leftovers(), expected);

  // Sign-out removes them too, also when there is nothing to write.
  for (bool signed_in : {true, false}) {
    plant();
    OrvelRun r = run({"auth", "logout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(), expected) << signed_in;
  }
}

// ---- output that cannot be written ------------------------------------------

// Runs `orvel ARGS` under bash with standard output redirected by `redirect`
// (">/dev/full", ">&-"); the exit status and standard error.
std::pair<int, std::string> run_redirected(const Sandbox& sandbox, const std::vector<std::string>& args,
                                           const std::string& redirect) {
  ProcessRequest proc;
  // In bash -c, "bash" becomes $0 and "$@" is the binary with its arguments, so the redirect
  // applies to the program alone.
  proc.argv = {"/bin/bash", "-c", "\"$@\" " + redirect, "bash", ORVEL_BINARY};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env = sandbox.env();
  proc.stdin_mode = StdinMode::Null;
  proc.stderr_mode = OutputMode::Capture;
  auto result = run_process(proc);
  // A failure to start becomes status -1 with the error's report. A run with no exit code also
  // gives -1.
  if (!result) return {-1, result.error().report()};
  return {result->exit_code.value_or(-1), result->err};
}

TEST_F(HostileInput, AnOutputThatCannotBeWrittenFailsTheCommand) {
  // The redirect forms need bash, so the test is skipped without it.
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  sandbox.set_env("ORVEL_TOKEN", "tok");
  const std::vector<std::vector<std::string>> commands = {
      {"--version"}, {"--help"}, {"help", "auth"}, {"auth", "-h"}, {"completion", "bash"}, {"whoami"},
  };
  for (const auto& args : commands) {
    // Writes to /dev/full fail with ENOSPC, and >&- closes standard output. Both must turn into an
    // error and exit status 1.
    for (const char* redirect : {">/dev/full", ">&-"}) {
      SCOPED_TRACE(args.front() + " " + redirect);
      auto [status, err] = run_redirected(sandbox, args, redirect);
      EXPECT_EQ(status, 1);
      // Even the commands that only print, such as the version and help, must report the failed
      // write.
      EXPECT_THAT(err, StartsWith("Error: "));
    }
  }
}

// A closed standard descriptor keeps its number for itself: the error names
// the closed input or output, not a socket or an internal descriptor that
// would otherwise have taken the number.
TEST_F(HostileInput, AClosedStandardDescriptorFailsAsClosed) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  struct Case {
    std::vector<std::string> args;
    std::string redirect, err;
  } cases[] = {
      {{"auth", "set", "--stdin"}, "<<<tok-12345 >&-", "Error: Bad file descriptor (os error 9)\n"},
      {{"auth", "set", "--stdin"}, "<&-",
       "Error: read token from stdin\n\nCaused by:\n    Bad file descriptor (os error 9)\n"},
      {{"git-credential", "get"}, "<&-",
       "Error: read the credential request from Git on stdin\n\nCaused by:\n    Bad file descriptor (os error 9)\n"},
      {{"--version"}, ">&-", "Error: Bad file descriptor (os error 9)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.redirect);
    auto [status, err] = run_redirected(sandbox, c.args, c.redirect);
    EXPECT_EQ(status, 1);
    // The file store's notice may come first; the error is the last word.
    EXPECT_THAT(err, ::testing::EndsWith(c.err));
  }
}

}  // namespace
}  // namespace orvel::testing
