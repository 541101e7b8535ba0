// What a repository written to cost far more than it weighs on disk costs
// one tool call: the time of each call and the peak memory of the process
// that made them, then an ordinary call after them. Each repository is
// read in a child process of its own, so that its peak is its own.
//
//   hostile_git_bench
//
// The repositories, made by hand in a temporary directory:
// - a 12-byte file stored as a change of a 2 GiB blob (2 MB on disk),
//   added by the last commit;
// - a file at the end of a 10,000-deep chain of changes of 15 MB each;
// - 2,100 commits whose root trees are 15 MB changes of one base tree,
//   and a file that never changes after the first of them;
// - alternates naming 2,000 object directories whose own alternates file
//   is one 4 MiB line of `#` (one file, hard-linked): the pin is timed;
// - 32,767 alternate object directories and a tree naming 30 objects that
//   are nowhere, listed with their sizes and searched;
// - a commit written on a new branch and repacked after the pin, which the
//   next call names.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

std::string git(const std::filesystem::path& repo, std::vector<std::string> args, std::string input = "") {
  return orvel::bench::run_git(repo, scratch().path("home"), std::move(args), std::move(input));
}

/// `git args…` as the author A, for the commands that write commits.
std::string git_as_a(const std::filesystem::path& repo, std::vector<std::string> args, std::string input = "") {
  args.insert(args.begin(), {"-c", "user.name=A", "-c", "user.email=a@e"});
  return git(repo, std::move(args), std::move(input));
}

/// The 20 bytes 40 hexadecimal digits spell.
std::string raw_of(std::string_view hex) {
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    raw += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return raw;
}

/// A repository at `repo` whose main is `pack`'s commit `head` (raw id).
void plant(const std::filesystem::path& repo, const pw::PackWriter& pack, const std::string& head) {
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main", "."});
  pack.write(repo / ".git/objects/pack");
  std::ofstream(repo / ".git/refs/heads/main") << pw::hex_of(head) << "\n";
}

/// A commit holding a.md ("one\n"), and after it one that adds `more`
/// (name, raw id, in name order); the second's raw id.
std::string commit_files(pw::PackWriter& pack, const std::vector<std::pair<std::string, std::string>>& more) {
  const std::string a_id = pw::git_object_id("blob", "one\n");
  pack.add_whole(pw::PackType::Blob, "one\n", a_id);
  std::string tree = pw::raw_tree_entry("100644", "a.md", a_id);
  std::string parent;
  for (int i = 0; i < 2; ++i) {
    if (i == 1)
      for (const auto& [name, id] : more) tree += pw::raw_tree_entry("100644", name, id);
    const std::string tree_id = pw::git_object_id("tree", tree);
    pack.add_whole(pw::PackType::Tree, tree, tree_id);
    const std::string commit =
        pw::commit_object(pw::hex_of(tree_id), parent.empty() ? "" : pw::hex_of(parent), "c");
    parent = pw::git_object_id("commit", commit);
    pack.add_whole(pw::PackType::Commit, commit, parent);
  }
  return parent;
}

void make_small_on_huge(const std::filesystem::path& repo) {
  pw::PackWriter pack;
  const std::string small = "twelve bytes";
  {
    const std::string huge(2ull << 30, 'z');
    const std::size_t base = pack.add_whole(pw::PackType::Blob, huge, std::string(20, '\1'));
    pack.add_delta(base, pw::delta_header(huge.size(), small.size()) + pw::delta_insert(small),
                   pw::git_object_id("blob", small));
  }
  plant(repo, pack, commit_files(pack, {{"small.txt", pw::git_object_id("blob", small)}}));
}

void make_deep_chain(const std::filesystem::path& repo) {
  pw::PackWriter pack;
  std::uint64_t length = 15u << 20;
  std::size_t link = pack.add_whole(pw::PackType::Blob, std::string(length, 'c'), std::string(20, '\2'));
  std::string id(20, '\3');
  for (int i = 0; i < 10000; ++i) {
    id[0] = static_cast<char>(i & 0xff);
    id[1] = static_cast<char>(i >> 8);
    link = pack.add_delta(link,
                          pw::delta_header(length, length + 1) + pw::delta_copy(0, length) + pw::delta_insert("c"), id);
    ++length;
  }
  plant(repo, pack, commit_files(pack, {{"chain.txt", id}}));
}

void make_large_trees(const std::filesystem::path& repo) {
  pw::PackWriter pack;
  const std::string a_id = pw::git_object_id("blob", "one\n");
  pack.add_whole(pw::PackType::Blob, "one\n", a_id);
  std::string rest;
  for (int i = 0; rest.size() < (15u << 20); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "z%07d", i);
    rest += pw::raw_tree_entry("100644", name, std::string(20, '\4'));
  }
  const std::string base_tree = pw::raw_tree_entry("100644", "a.md", a_id) +
                                pw::raw_tree_entry("100644", "b.md", std::string(20, '\5')) + rest;
  const std::size_t base = pack.add_whole(pw::PackType::Tree, base_tree, std::string(20, '\6'));
  constexpr int kCommits = 2100;
  // Only the newest trees are ever read: the others may have any id.
  std::string parent;
  std::string tree_id(20, '\7');
  for (int i = 0; i < kCommits; ++i) {
    std::string b_id(20, '\5');
    std::memcpy(b_id.data(), &i, sizeof i);
    const std::string head =
        pw::raw_tree_entry("100644", "a.md", a_id) + pw::raw_tree_entry("100644", "b.md", b_id);
    const std::string tree = head + rest;
    if (i >= kCommits - 300) {
      tree_id = pw::git_object_id("tree", tree);
    } else {
      std::memcpy(tree_id.data(), &i, sizeof i);
    }
    pack.add_delta(base,
                   pw::delta_header(base_tree.size(), tree.size()) + pw::delta_insert(head) +
                       pw::delta_copy(head.size(), rest.size()),
                   tree_id);
    const std::string commit =
        pw::commit_object(pw::hex_of(tree_id), parent.empty() ? "" : pw::hex_of(parent), "c" + std::to_string(i));
    parent = pw::git_object_id("commit", commit);
    pack.add_whole(pw::PackType::Commit, commit, parent);
  }
  plant(repo, pack, parent);
}

/// Alternates naming 2,000 object directories, each of whose alternates
/// file is one 4 MiB comment line.
void make_commented_alternates(const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main", "."});
  git_as_a(repo, {"commit", "-q", "--allow-empty", "-m", "c"});
  const std::filesystem::path lenders = repo.parent_path() / (repo.filename().string() + "-lenders");
  const std::filesystem::path comment = lenders / "comment";
  std::filesystem::create_directories(lenders);
  std::ofstream(comment, std::ios::binary) << std::string(4u << 20, '#');
  std::string alternates;
  for (int i = 0; i < 2000; ++i) {
    const std::filesystem::path dir = lenders / std::to_string(i);
    std::filesystem::create_directories(dir / "info");
    std::filesystem::create_hard_link(comment, dir / "info/alternates");
    alternates += dir.string() + "\n";
  }
  std::ofstream(repo / ".git/objects/info/alternates") << alternates;
}

/// 32,767 empty alternate object directories and a commit whose tree
/// names a.md and 30 blobs that are nowhere.
void make_absent_over_alternates(const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main", "."});
  const std::string a_id = git(repo, {"hash-object", "-w", "--stdin"}, "one\n").substr(0, 40);
  std::string tree = pw::raw_tree_entry("100644", "a.md", raw_of(a_id));
  for (int i = 0; i < 30; ++i) {
    std::string absent(20, '\x42');
    absent[19] = static_cast<char>(i);
    char name[16];
    std::snprintf(name, sizeof name, "z%02d", i);
    tree += pw::raw_tree_entry("100644", name, absent);
  }
  const std::string tree_id =
      git(repo, {"hash-object", "-w", "-t", "tree", "--literally", "--stdin"}, tree).substr(0, 40);
  const std::string commit = git_as_a(repo, {"commit-tree", tree_id, "-m", "c"}).substr(0, 40);
  git(repo, {"update-ref", "refs/heads/main", commit});
  const std::filesystem::path lenders = repo.parent_path() / (repo.filename().string() + "-lenders");
  std::string alternates;
  for (int i = 0; i < 32767; ++i) {
    const std::filesystem::path dir = lenders / std::to_string(i);
    std::filesystem::create_directories(dir / "pack");
    alternates += dir.string() + "\n";
  }
  std::ofstream(repo / ".git/objects/info/alternates") << alternates;
}

void make_ordinary(const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main", "."});
  std::ofstream(repo / "a.md") << "one\n";
  git(repo, {"add", "-A"});
  git_as_a(repo, {"commit", "-q", "-m", "c"});
  git(repo, {"gc", "-q"});
}

/// After the pin: a commit on the branch `fresh`, repacked with the rest,
/// its loose objects gone.
void commit_fresh(const std::filesystem::path& repo) {
  std::ofstream(repo / "fresh.md") << "written during the session\n";
  git(repo, {"checkout", "-q", "-b", "fresh"});
  git(repo, {"add", "-A"});
  git_as_a(repo, {"commit", "-q", "-m", "fresh"});
  git(repo, {"repack", "-a", "-d", "-q"});
}

struct Call {
  const char* name;
  ps::SourceToolArgumentsV1 arguments;
  /// Done to the repository before the call, untimed.
  std::function<void(const std::filesystem::path&)> before = nullptr;
};

struct Case {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::vector<Call> calls;
};

/// In a child process: pins `repo`, makes each call and prints its row.
void run_calls(const Case& c, const std::filesystem::path& repo) {
  PinOptions options;
  options.capture_uncommitted = false;
  {
    // The pin opens the repository as attach does: its own row.
    const auto start = std::chrono::steady_clock::now();
    const CompiledAdapterPolicy policy = std::move(*compile_adapter_policy({}, ps::SourceKindV1::git));
    const OsFileSystem file_system;
    const testing::FixedRandomSource random;
    auto pinned = pin_git_revision(repo, policy, file_system, random, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %-12s %8.2f  %s\n", c.name, "pin", seconds,
                pinned ? "pinned" : pinned.error().message().c_str());
    std::fflush(stdout);
    if (!pinned) return;
  }
  orvel::bench::PinnedGitRun run(repo, options, 100);
  for (const Call& call : c.calls) {
    if (call.before) call.before(repo);
    ReadLedger ledger;
    ToolCallContext context = run.context(ledger);
    ps::SourceToolCallV1 tool_call;
    tool_call.call_id = call.name;
    tool_call.source_id = "src-1";
    tool_call.revision_id = "rev-1";
    tool_call.arguments = call.arguments;
    tool_call.evidence_ids = run.evidence_ids;
    const auto start = std::chrono::steady_clock::now();
    const ToolOutcome out = orvel::bench::on_pool([&] { return dispatch_tool_call(context, tool_call); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string answer = out ? "a result" : out.error().error.message;
    if (out && out->result.truncated) answer += ", truncated";
    std::printf("%-22s %-12s %8.2f  %s\n", c.name, call.name, seconds, answer.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main() {
  using ps::GitDiffArgumentsV1;
  using ps::SourceReadArgumentsV1;
  const std::optional<std::string> none;
  const auto read = [](const char* path) { return SourceReadArgumentsV1{path, std::nullopt, std::nullopt}; };
  const std::vector<Case> cases = {
      {"small on a 2 GiB base",
       make_small_on_huge,
       {{"read", read("small.txt")},
        {"search", ps::SourceSearchArgumentsV1{"twelve", none, 10}},
        {"diff", GitDiffArgumentsV1{none, none, none, false, 10}},
        {"ordinary", read("a.md")}}},
      {"10,000-deep chain", make_deep_chain, {{"read", read("chain.txt")}, {"ordinary", read("a.md")}}},
      {"2,100 large trees",
       make_large_trees,
       {{"history", ps::GitHistoryArgumentsV1{"a.md", 10}}, {"ordinary", read("a.md")}}},
      {"commented alternates", make_commented_alternates, {{"ordinary", read("a.md")}}},
      {"32,767 alternates",
       make_absent_over_alternates,
       {{"list", ps::SourceListArgumentsV1{none, 2, 100}},
        {"search", ps::SourceSearchArgumentsV1{"one", none, 10}},
        {"ordinary", read("a.md")}}},
      {"written after the pin",
       make_ordinary,
       {{"ordinary", read("a.md")},
        {"diff fresh", GitDiffArgumentsV1{none, "fresh", none, false, 10}, commit_fresh}}},
  };
  std::printf("%-22s %-12s %8s  %s\n", "repository", "call", "seconds", "answer");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::filesystem::path repo = scratch().path("repo-" + std::to_string(i));
    cases[i].make(repo);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      run_calls(cases[i], repo);
      _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
    std::printf("%-22s peak memory of the process: %ld MiB%s\n", cases[i].name, usage.ru_maxrss / 1024,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (the process failed)");
  }
  return 0;
}
