#include "src/tamsy/connect/grant_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/no_more_open_files.h"
#include "lib/plexa-source-client/tools/test/git_tool_support.h"

namespace orvel::tamsy {
namespace {

using namespace plexa::source;
using source_client::testing::FixedRandomSource;
using source_client::testing::GitRepo;
using source_client::testing::TempTree;

struct Grants {
  TempTree folder;
  TempTree temp;
  ConnectSession session;
  source_client::OsFileSystem file_system;
  FixedRandomSource random;

  Grants() {
    folder.write("a.md", "alpha\n");
    session.run_dir = temp.root() / "orvel-source-runs";
  }
  void attach(const std::string& id, const std::filesystem::path& root, SourceKindV1 kind = SourceKindV1::directory,
              source_client::AdapterPolicy policy = {}) {
    session.attached_sources[id] = AttachableSource{id, id, {root, kind, std::move(policy)}};
  }
  /// As the session attaches it: resolved once and held.
  void attach_held(const std::string& id, const std::filesystem::path& root,
                   SourceKindV1 kind = SourceKindV1::directory) {
    const source_client::SourceEntry entry{root, kind, {}};
    auto anchor = source_client::anchor_source(file_system, entry);
    ASSERT_TRUE(anchor.ok());
    session.attached_sources[id] =
        AttachableSource{id, id, entry, std::make_shared<source_client::SourceAnchor>(std::move(anchor).value())};
  }
  auto check(std::vector<SourceRevisionRefV1> granted) {
    return check_run_grants(session, file_system, random, "job-1", granted);
  }
};

TEST(CheckRunGrants, RefusesASourceItCannotServeNamingIt) {
  struct Case {
    const char* name;
    std::function<void(Grants&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"folder deleted",
       [](Grants& g) { g.attach("s", g.folder.path("gone")); },
       "its folder is no longer there"},
      {"invalid pattern",
       [](Grants& g) { g.attach("s", g.folder.root(), SourceKindV1::directory, {{"notes/[a"}, {}, true}); },
       "its include or exclude patterns are invalid"},
      {"git without a repository",
       [](Grants& g) { g.attach("s", g.folder.root(), SourceKindV1::git); },
       "it is no longer a repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grants grants;
    c.arrange(grants);
    auto checked = grants.check({{"s", "rev-1"}});
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().code, SourceErrorCodeV1::source_unavailable);
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_EQ(checked.error().source_id, "s");
    EXPECT_FALSE(checked.error().logical_path.has_value());
  }
}

TEST(CheckRunGrants, TheFirstFailingSourceIsTheResultAfterTheOnesBeforeIt) {
  Grants grants;
  grants.attach("a", grants.folder.root());
  grants.attach("b", grants.folder.path("gone"));
  auto checked = grants.check({{"a", "rev-a"}, {"b", "rev-b"}});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().source_id, "b");
}

TEST(CheckRunGrants, AGitSourceIsPinnedAtItsHeadWhateverTheGrantNames) {
  GitRepo repo;
  repo.tree.write("a.md", "alpha\n");
  const std::string head = repo.commit_all();
  Grants grants;
  grants.attach("g", repo.tree.root(), SourceKindV1::git);
  // The same folder as a directory source needs no repository.
  grants.attach("d", repo.tree.root());
  auto checked = grants.check({{"d", "rev-d"}, {"g", "rev-granted"}});
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  ASSERT_EQ(checked->size(), 2u);
  const source_client::GrantedSource& git = (*checked)[1];
  ASSERT_TRUE(git.pin.has_value());
  EXPECT_EQ(source_client::object_id_hex(git.pin->pin.commit), head);
  EXPECT_EQ(git.revision_id, "rev-granted");
  EXPECT_FALSE(git.pin->pin.capture_dir.has_value());
  EXPECT_FALSE((*checked)[0].pin.has_value());
  EXPECT_EQ((*checked)[0].root, std::filesystem::canonical(repo.tree.root()));
  // The job's temporaries stay empty: no capture was made.
  EXPECT_TRUE(std::filesystem::is_empty(grants.session.run_dir / "job-1"));

  std::filesystem::remove_all(repo.tree.path(".git"));
  auto gone = grants.check({{"d", "rev-d"}, {"g", "rev-granted"}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "it is no longer a repository");
  EXPECT_TRUE(grants.check({{"d", "rev-d"}}).ok());
}

// The folder a source was attached as is the one every job reads: a root
// whose path names another directory now is refused, never followed, and
// so is a `.git` that points at another repository; a root that was a link
// when it was attached serves.
TEST(CheckRunGrants, ASourceIsTheFolderFoundWhenTheSessionAttachedIt) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    SourceKindV1 kind;
    /// Moves the world after attach; `repo` is the attached folder, `other`
    /// another repository beside it.
    std::function<void(const fs::path& repo, const fs::path& other)> change;
    std::string message;  // empty: the grant passes
  };
  const std::vector<Case> cases = {
      {"unchanged", SourceKindV1::git, [](const fs::path&, const fs::path&) {}, ""},
      {"renamed away", SourceKindV1::directory,
       [](const fs::path& repo, const fs::path&) { fs::rename(repo, repo.string() + ".old"); },
       "its folder is no longer there"},
      {"deleted", SourceKindV1::directory, [](const fs::path& repo, const fs::path&) { fs::remove_all(repo); },
       "its folder is no longer there"},
      {"a link to another folder in its place", SourceKindV1::directory,
       [](const fs::path& repo, const fs::path& other) {
         fs::rename(repo, repo.string() + ".old");
         fs::create_directory_symlink(other, repo);
       },
       "its folder changed since the session attached it"},
      {"a link to another repository in its place", SourceKindV1::git,
       [](const fs::path& repo, const fs::path& other) {
         fs::rename(repo, repo.string() + ".old");
         fs::create_directory_symlink(other, repo);
       },
       "its folder changed since the session attached it"},
      {".git pointing at another repository", SourceKindV1::git,
       [](const fs::path& repo, const fs::path& other) {
         fs::rename(repo / ".git", repo / "git.old");
         std::ofstream(repo / ".git") << "gitdir: " << (other / ".git").string() << "\n";
       },
       "its repository changed since the session attached it"},
      {".git removed", SourceKindV1::git, [](const fs::path& repo, const fs::path&) { fs::remove_all(repo / ".git"); },
       "it is no longer a repository"},
      {".git pointing at nothing", SourceKindV1::git,
       [](const fs::path& repo, const fs::path&) {
         fs::rename(repo / ".git", repo / "git.old");
         std::ofstream(repo / ".git") << "gitdir: git.gone\n";
       },
       "it is no longer a repository"},
      {".git made anew", SourceKindV1::git,
       [](const fs::path& repo, const fs::path&) {
         fs::rename(repo / ".git", repo / "git.old");
         fs::create_directory(repo / ".git");
       },
       "its repository changed since the session attached it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo attached;
    attached.tree.write("a.md", "attached\n");
    const std::string head = attached.commit_all();
    GitRepo other;
    other.tree.write("secret.md", "other\n");
    other.commit_all();
    // The registered root is a link to the repository's folder, which a
    // session serves as the folder it leads to at attach.
    TempTree links;
    const fs::path repo = links.path("repo");
    fs::rename(attached.tree.root(), repo);
    const fs::path registered = links.symlink(repo, "registered");
    Grants grants;
    grants.attach_held("s", registered, c.kind);
    c.change(repo, other.tree.root());
    auto checked = grants.check({{"s", "rev-1"}});
    if (c.message.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      EXPECT_EQ((*checked)[0].root, fs::canonical(repo));
      ASSERT_TRUE((*checked)[0].pin.has_value());
      EXPECT_EQ(source_client::object_id_hex((*checked)[0].pin->pin.commit), head);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().code, SourceErrorCodeV1::source_unavailable);
      EXPECT_EQ(checked.error().message, c.message);
    }
    // The terminal hears of a lost source once, in the job's own words,
    // however many jobs meet it.
    std::optional<SourceLost> told = untold_source_loss(grants.session, "s");
    if (c.message.empty()) {
      EXPECT_FALSE(told.has_value());
    } else {
      ASSERT_TRUE(told.has_value());
      EXPECT_EQ(told->reason, c.message);
      EXPECT_FALSE(grants.check({{"s", "rev-1"}}).ok());
      EXPECT_FALSE(untold_source_loss(grants.session, "s").has_value());
    }
    // Put back for the trees' own clean-up.
    std::error_code ignored;
    if (fs::is_symlink(repo)) fs::remove(repo, ignored);
    if (fs::exists(repo.string() + ".old")) fs::rename(repo.string() + ".old", repo, ignored);
    fs::rename(repo, attached.tree.root(), ignored);
  }
}

// Out of descriptors, a job fails alone, saying so: neither its
// temporaries' directory nor its pin is told as "nowhere to keep" them or
// as a repository lost, the terminal hears of no loss, and the next job,
// with descriptors again, is served.
TEST(CheckRunGrants, OutOfDescriptorsAJobFailsAloneWithTheReasonAndNothingIsLost) {
  GitRepo repo;
  repo.tree.write("a.md", "alpha\n");
  repo.commit_all();
  Grants grants;
  grants.attach_held("g", repo.tree.root(), SourceKindV1::git);
  ASSERT_TRUE(make_run_temporaries(grants.session.run_dir, "job-0").ok());
  const std::filesystem::path temporaries = grants.session.run_dir / "job-0";
  std::optional<Expected<std::filesystem::path, SourceErrorV1>> made;
  std::optional<Expected<source_client::GrantedSource, SourceErrorV1>> pinned;
  // A first job, its pin let go with it: what the library and the
  // sanitizers ready once, they ready while descriptors are left.
  ASSERT_TRUE(grants.check({{"g", "rev-0"}}).ok());
  {
    const source_client::testing::NoMoreOpenFiles limited;
    made = make_run_temporaries(grants.session.run_dir, "job-1");
    pinned = check_source_grant(grants.session, grants.file_system, grants.random, temporaries, {"g", "rev-1"});
  }
  ASSERT_FALSE(made->ok());
  EXPECT_EQ(made->error().code, SourceErrorCodeV1::source_unavailable);
  EXPECT_EQ(made->error().message, "a run's temporaries could not be made: this process has no file descriptor left");
  ASSERT_FALSE(pinned->ok());
  EXPECT_EQ(pinned->error().code, SourceErrorCodeV1::source_unavailable);
  EXPECT_EQ(pinned->error().source_id, "g");
  EXPECT_THAT(pinned->error().message, ::testing::HasSubstr("open files"));
  EXPECT_FALSE(untold_source_loss(grants.session, "g").has_value());

  auto checked = grants.check({{"g", "rev-1"}});
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_TRUE((*checked)[0].pin.has_value());
}

// A job's directory goes with the last job of its id; the session's end
// takes what is still claimed and the runs' directory it made. Only empty
// directories inside a runs' directory of this user's go: never anything
// reached through a link, never what holds something else.
TEST(RunTemporaries, RemovesOnlyTheEmptyDirectoriesOfItsJobs) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& temp)> arrange;
    // What is left under the temporary directory, by relative path.
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"made here", [](const fs::path&) {}, {}},
      {"there before", [](const fs::path& temp) { fs::create_directory(temp / "orvel-source-runs"); },
       {"orvel-source-runs"}},
      {"a job directory someone filled",
       [](const fs::path& temp) {
         fs::create_directories(temp / "orvel-source-runs" / "job-2");
         std::ofstream(temp / "orvel-source-runs" / "job-2" / "kept") << "x";
       },
       {"orvel-source-runs", "orvel-source-runs/job-2", "orvel-source-runs/job-2/kept"}},
      {"the runs' directory a link",
       [](const fs::path& temp) {
         fs::create_directories(temp / "elsewhere" / "job-1");
         fs::create_directories(temp / "elsewhere" / "job-2");
         fs::create_directory_symlink(temp / "elsewhere", temp / "orvel-source-runs");
       },
       {"elsewhere", "elsewhere/job-1", "elsewhere/job-2", "orvel-source-runs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree temp;
    c.arrange(temp.root());
    auto temporaries = std::make_shared<RunTemporaries>(temp.root() / "orvel-source-runs");
    const fs::path job_1 = temp.root() / "orvel-source-runs" / "job-1";
    const bool through_a_link = fs::is_symlink(temp.root() / "orvel-source-runs");
    // Two jobs under one id share their directory; the third is cut short
    // by the session's end.
    std::optional<RunTemporaries::Hold> first(temporaries->hold("job-1"));
    std::optional<RunTemporaries::Hold> second(temporaries->hold("job-1"));
    RunTemporaries::Hold cut_short = temporaries->hold("job-2");
    EXPECT_EQ(make_run_temporaries(temporaries->run_dir(), "job-1").ok(), !through_a_link);
    EXPECT_EQ(make_run_temporaries(temporaries->run_dir(), "job-2").ok(), !through_a_link);
    first.reset();
    EXPECT_TRUE(fs::is_directory(job_1));
    second.reset();
    // Through a link, the other place's directory of that name stays.
    EXPECT_EQ(fs::exists(job_1), through_a_link);
    temporaries->remove_all();
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(temp.root()); it != fs::recursive_directory_iterator(); ++it)
      left.push_back(it->path().lexically_relative(temp.root()).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
}  // namespace orvel::tamsy
