#pragma once

// Repositories that more than one Git bench reads or serves: ordinary
// histories and copies of them, packs of files stored as changes of large
// bases, and repositories whose objects lie behind thousands of alternate
// object directories. Each is made under a directory of the bench's own;
// `home` holds the empty configuration git runs with.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/source_bench.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"

namespace orvel::bench {

/// `files` files in the first of `commits` commits, two changed in each
/// commit and src/busy.c in every third, in one pack of deltas. Each file
/// holds 30 lines, some saying "changed in version N".
inline std::filesystem::path make_history(const std::filesystem::path& repo, const std::filesystem::path& home,
                                          unsigned files, unsigned commits) {
  std::filesystem::create_directories(repo);
  run_git(repo, home, {"init", "-q", "-b", "main", "."});
  const auto text = [](unsigned file, unsigned version) {
    std::string lines;
    for (unsigned line = 0; line < 30; ++line) {
      lines += "line " + std::to_string(line) + " of file " + std::to_string(file);
      if ((line + version) % 11 == 0) lines += " changed in version " + std::to_string(version);
      lines += "\n";
    }
    return lines;
  };
  const auto blob = [](std::string& stream, const std::string& path, const std::string& bytes) {
    stream += "M 100644 inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  };
  std::string stream;
  std::uint32_t random = 12345;
  for (unsigned commit = 0; commit < commits; ++commit) {
    const std::string when = std::to_string(1600000000 + commit * 60) + " +0000\n";
    stream += "commit refs/heads/main\nauthor A <a@example.com> " + when + "committer A <a@example.com> " + when +
              "data 6\nchange\n";
    if (commit == 0)
      for (unsigned file = 0; file < files; ++file)
        blob(stream, "src/dir" + std::to_string(file % 50) + "/file" + std::to_string(file) + ".c", text(file, 0));
    for (int n = 0; n < 2; ++n) {
      random = random * 1103515245u + 12345u;
      const unsigned file = (random >> 8) % files;
      blob(stream, "src/dir" + std::to_string(file % 50) + "/file" + std::to_string(file) + ".c", text(file, commit + 1));
    }
    if (commit % 3 == 0) blob(stream, "src/busy.c", text(99999, commit));
    stream += "\n";
  }
  run_git(repo, home, {"fast-import", "--quiet"}, stream);
  // Packed as `git gc` packs a repository: the newest versions whole.
  run_git(repo, home, {"repack", "-a", "-d", "-f", "-q"});
  return repo;
}

/// `count` copies of `history` named `prefix`0, `prefix`1…, their packs
/// hard links of its own, so that a hundred cost the disk one.
inline std::vector<std::filesystem::path> copies_of(const std::filesystem::path& history,
                                                    const std::filesystem::path& home, const std::string& prefix,
                                                    int count) {
  std::vector<std::filesystem::path> repos;
  const std::string head = run_git(history, home, {"rev-parse", "main"});
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path repo = prefix + std::to_string(i);
    std::filesystem::create_directories(repo);
    run_git(repo, home, {"init", "-q", "-b", "main", "."});
    for (const auto& file : std::filesystem::directory_iterator(history / ".git/objects/pack"))
      std::filesystem::create_hard_link(file.path(), repo / ".git/objects/pack" / file.path().filename());
    std::ofstream(repo / ".git/refs/heads/main") << head;
    repos.push_back(repo);
  }
  return repos;
}

/// A pack of `files` files f00.txt…, each a change of a base of
/// `base_bytes` of its own that adds a line "needle N", and its commit (raw
/// id): reading them fills the cache of delta bases libgit2 keeps for each
/// pack, as reading a real history does.
inline std::pair<source_client::testing::PackWriter, std::string> files_on_bases(int files, std::size_t base_bytes) {
  namespace pw = source_client::testing;
  pw::PackWriter pack;
  std::string tree;
  for (int i = 0; i < files; ++i) {
    std::string base;
    for (int line = 0; base.size() < base_bytes; ++line)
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

/// `count` repositories named `prefix`0, `prefix`1… whose main is `pack`'s
/// commit `head` (raw id), each with `alternates` as its alternates file
/// when it is not empty.
inline std::vector<std::filesystem::path> plant_repositories(const source_client::testing::PackWriter& pack,
                                                             const std::string& head,
                                                             const std::filesystem::path& home,
                                                             const std::string& prefix, int count,
                                                             const std::string& alternates = "") {
  std::vector<std::filesystem::path> repos;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path repo = prefix + std::to_string(i);
    std::filesystem::create_directories(repo);
    run_git(repo, home, {"init", "-q", "-b", "main", "."});
    pack.write(repo / ".git/objects/pack");
    std::ofstream(repo / ".git/refs/heads/main") << source_client::testing::hex_of(head) << "\n";
    if (!alternates.empty()) std::ofstream(repo / ".git/objects/info/alternates") << alternates;
    repos.push_back(repo);
  }
  return repos;
}

/// `count` empty object directories under `dir`, and the alternates file
/// that names them all: a repository that borrows from them looks into
/// each before it finds an object anywhere else.
inline std::string empty_object_directories(const std::filesystem::path& dir, int count) {
  std::string alternates;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path lender = dir / std::to_string(i);
    std::filesystem::create_directories(lender / "pack");
    alternates += lender.string() + "\n";
  }
  return alternates;
}

/// A commit of a.md and 30 files z00…z29 ("line N of twelve") whose blobs
/// lie only in `holder`, the last of the object directories `repo`
/// borrows from, after the empty ones `lenders` names: each read of one
/// looks into every directory first, so a search of "twelve" ends at its
/// look budget.
inline void make_hostile(const std::filesystem::path& repo, const std::filesystem::path& holder,
                         const std::string& lenders, const std::filesystem::path& home) {
  const auto first_line = [](std::string text) { return text.substr(0, text.find('\n')); };
  std::filesystem::create_directories(holder);
  run_git(holder, home, {"init", "-q", "-b", "main", "."});
  std::filesystem::create_directories(repo);
  run_git(repo, home, {"init", "-q", "-b", "main", "."});
  const std::string a_id = first_line(run_git(repo, home, {"hash-object", "-w", "--stdin"}, "one\n"));
  std::string listing = "100644 blob " + a_id + "\ta.md\n";
  for (int i = 0; i < 30; ++i) {
    const std::string id = first_line(
        run_git(holder, home, {"hash-object", "-w", "--stdin"}, "line " + std::to_string(i) + " of twelve\n"));
    char name[8];
    std::snprintf(name, sizeof name, "z%02d", i);
    listing += "100644 blob " + id + "\t" + name + "\n";
  }
  const std::string tree = first_line(run_git(repo, home, {"mktree", "--missing"}, listing));
  const std::string commit =
      first_line(run_git(repo, home, {"-c", "user.name=A", "-c", "user.email=a@e", "commit-tree", tree, "-m", "c"}));
  run_git(repo, home, {"update-ref", "refs/heads/main", commit});
  std::ofstream(repo / ".git/objects/info/alternates") << lenders << (holder / ".git/objects").string() << "\n";
}

/// `files` files of 2 KiB d0/f0.md…, none holding "needle", committed and
/// packed: a search of "needle" reads every one.
inline void make_wide(const std::filesystem::path& repo, const std::filesystem::path& home, int files) {
  std::filesystem::create_directories(repo);
  run_git(repo, home, {"init", "-q", "-b", "main", "."});
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path file = repo / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".md");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << std::string(2047, static_cast<char>('a' + i % 26)) << "\n";
  }
  run_git(repo, home, {"add", "-A"});
  run_git(repo, home, {"-c", "user.name=A", "-c", "user.email=a@e", "commit", "-q", "-m", "c"});
  run_git(repo, home, {"gc", "-q"});
}

}  // namespace orvel::bench
