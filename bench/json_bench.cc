// Decoding and pretty-printing a large service reply: throughput of the
// generic reader, the record readers and the pretty writer, and, for one
// whole decode-and-print run in a fresh process, wall time and peak memory
// beside `jq .` on the same file.
//
//   build/bench/json_bench [--reply-mb=50] [benchmark flags]
//   build/bench/json_bench --write-reply FILE         (the 50 MB reply, for other tools)
//   build/bench/json_bench --decode-and-print FILE    (one printing run, from the text)
//   build/bench/json_bench --parse-value-and-print FILE  (the same through the generic value)

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

extern char** environ;

namespace {

namespace json = orvel::json;

struct Author {
  std::string handle;
  std::optional<std::string> display_name;
};
const json::RecordDescriptor<Author>& json_record(std::type_identity<Author>) {
  static const auto d = json::RecordDescriptor<Author>("CommentAuthorDto")
                            .required("handle", &Author::handle)
                            .optional("display_name", &Author::display_name);
  return d;
}

struct Comment {
  std::string id;
  Author author;
  std::string body;
  std::uint64_t created_at = 0;
  std::int64_t score = 0;
  double weight = 0;
  std::vector<std::string> tags;
  std::optional<std::string> reply_to;
  bool edited = false;
};
const json::RecordDescriptor<Comment>& json_record(std::type_identity<Comment>) {
  static const auto d = json::RecordDescriptor<Comment>("CommentDto")
                            .required("id", &Comment::id)
                            .required("author", &Comment::author)
                            .required("body", &Comment::body)
                            .required("created_at", &Comment::created_at)
                            .defaulted("score", &Comment::score)
                            .defaulted("weight", &Comment::weight)
                            .defaulted("tags", &Comment::tags)
                            .optional("reply_to", &Comment::reply_to)
                            .defaulted("edited", &Comment::edited);
  return d;
}

struct Thread {
  std::string public_id;
  std::vector<Comment> comments;
  std::optional<std::string> next_cursor;
};
const json::RecordDescriptor<Thread>& json_record(std::type_identity<Thread>) {
  static const auto d = json::RecordDescriptor<Thread>("CommentThreadDto")
                            .required("public_id", &Thread::public_id)
                            .required("comments", &Thread::comments)
                            .optional("next_cursor", &Thread::next_cursor);
  return d;
}

std::size_t g_reply_mb = 50;

// A comment-thread reply of about `mb` megabytes: nested objects, escaped and
// non-ASCII text, integers, floats, lists, nulls.
const std::string& reply() {
  static const std::string text = [] {
    std::string out = R"({"public_id":"q-7f3a","comments":[)";
    const std::size_t target = g_reply_mb * 1000 * 1000;
    for (std::size_t i = 0; out.size() < target; ++i) {
      if (i > 0) out += ',';
      out += R"({"id":"c)" + std::to_string(i) + R"(","author":{"handle":"user)" + std::to_string(i % 97) +
             R"(","display_name":)" + (i % 3 ? R"("Zoë \"Z\" Ng")" : "null") +
             R"(},"body":"Line one of a review comment.\nIt cites `src/lib.rs:42` and says: \"looks fine\" — mostly.\t)" +
             std::string(i % 200, 'x') + R"(","created_at":)" + std::to_string(1700000000 + i) +
             R"(,"score":)" + std::to_string(static_cast<long>(i % 11) - 5) + R"(,"weight":)" +
             std::to_string(0.125 * static_cast<double>(i % 1000)) + R"(,"tags":["review","nit","q)" +
             std::to_string(i % 7) + R"("],"reply_to":)" + (i % 4 ? "null" : R"("c0")") + R"(,"edited":false})";
    }
    out += R"(],"next_cursor":null})";
    return out;
  }();
  return text;
}

const std::filesystem::path& reply_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("orvel_json_bench_" + std::to_string(getpid()) + ".json");
    std::ofstream(p, std::ios::binary) << reply();
    return p;
  }();
  return path;
}

void BM_ParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_value(reply());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

void BM_DecodeRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto t = json::decode_text<Thread>(reply());
    if (!t.ok()) state.SkipWithError(t.error().message().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

void BM_WriteJsonText(benchmark::State& state) {
  for (auto _ : state) {
    json::JsonWriter w(json::JsonWriter::Style::kPretty);
    auto s = json::write_json_text(w, reply());
    if (!s.ok()) state.SkipWithError(s.error().message().c_str());
    benchmark::DoNotOptimize(w.str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

void BM_PrettyPrint(benchmark::State& state) {
  auto v = json::parse_value(reply());
  for (auto _ : state) {
    std::string out = json::to_pretty(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

// The child's peak resident memory so far. Read while it runs, because the
// usage that wait4 reports carries this process's own peak over the exec.
long high_water_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs a command in a fresh process with standard output to /dev/null and
// reports its wall time and peak resident memory.
void run_process(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  long peak_kb = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    // posix_spawn returns once the child has replaced its image.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      state.SkipWithError(("cannot run " + args[0]).c_str());
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      peak_kb = std::max(peak_kb, high_water_kb(pid));
      usleep(2000);
    }
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((args[0] + " failed").c_str());
      return;
    }
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

std::string g_self;

void BM_OrvelDecodeAndPrint_Process(benchmark::State& state) {
  run_process(state, {g_self, "--decode-and-print", reply_file().string()});
}

// The same through the generic value, as every other reply is printed.
void BM_OrvelParseValueAndPrint_Process(benchmark::State& state) {
  run_process(state, {g_self, "--parse-value-and-print", reply_file().string()});
}

void BM_JqDot_Process(benchmark::State& state) { run_process(state, {"jq", ".", reply_file().string()}); }

// Appended in pieces, as the HTTP client receives a body.
std::string read_reply(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  text.reserve(std::filesystem::file_size(path));
  std::vector<char> piece(64 * 1024);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  return text;
}

// The child mode: what `--json` output of a large reply does, the reply's
// text held once and printed from it.
int decode_and_print(const char* path) {
  auto printed = json::print_json_text(std::cout, read_reply(path));
  if (!printed.ok()) std::cerr << printed.error().message() << "\n";
  return printed.ok() ? 0 : 1;
}

// The child mode of the generic value: parsed, the text dropped, printed.
int parse_value_and_print(const char* path) {
  std::string text = read_reply(path);
  auto v = json::parse_value(text);
  text = std::string();
  if (!v.ok()) {
    std::cerr << v.error().message() << "\n";
    return 1;
  }
  auto printed = json::print_json(std::cout, *v);
  return printed.ok() ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrettyPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvelDecodeAndPrint_Process)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvelParseValueAndPrint_Process)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JqDot_Process)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode-and-print") == 0) return decode_and_print(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--parse-value-and-print") == 0) return parse_value_and_print(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--write-reply") == 0) {
    std::ofstream(argv[2], std::ios::binary) << reply();
    return 0;
  }
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--reply-mb=", 11) == 0) {
      g_reply_mb = std::strtoul(argv[i] + 11, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  g_self = std::filesystem::read_symlink("/proc/self/exe").string();
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::printf("reply: %.1f MB\n", static_cast<double>(reply().size()) / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(reply_file());
  return 0;
}
