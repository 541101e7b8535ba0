/*
 * Checks the machine-local half of source management with table-driven gtest cases.
 * confirm_source_removal is driven by a ScriptedTerminal that feeds scripted answers and records
 * each question in `asked`, so every case checks both the outcome and the exact prompt.
 * local_readiness is run against real paths made inside an EnvSandbox, including a dangling
 * symlink and a root with an embedded NUL. render_source_status and render_source_list take
 * SourceReadiness pairs built with local_dto and write to a StringOutput whose text is compared.
 */
#include "src/tamsy/local_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test/support/env_sandbox.h"
#include "test/support/scripted_terminal.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Fixes kind, policy and timestamp so only the id, display name and attached flag vary between
// cases; the removal prompt quotes the name and the id exactly as given here.
SourceDto local_dto(std::string id, std::string name, bool attached = false) {
  SourceDto s;
  s.id = std::move(id);
  s.display_name = std::move(name);
  s.kind = "directory";
  s.adapter_policy = "default";
  s.attached = attached;
  s.created_at = "2025-03-01T09:30:00Z";
  return s;
}

using testing::ScriptedTerminal;

TEST(ConfirmSourceRemoval, GoesAheadOnlyOnYOrYes) {
  const SourceDto source = local_dto("5f0c1a2b-7d3e", "Notes");
  struct Case {
    std::string answer;
    bool go;
  } cases[] = {
      {"y", true},      {"Y", true},    {"yes", true},       {"YES", true},  {"  yEs\t", true},
      {"ye", false},    {"no", false},  {"yes please", false}, {"", false},  {"\u00fd", false},
  };
  for (const Case& c : cases) {
    ScriptedTerminal terminal({c.answer});
    Status s = confirm_source_removal(source, false, terminal);
    EXPECT_EQ(s.ok(), c.go) << c.answer;
    if (!c.go) {
      EXPECT_EQ(s.error().message(), "cancelled \u2014 nothing was removed.");
    }
    // The question is asked once per run, with no second prompt after a refused answer.
    ASSERT_EQ(terminal.asked.size(), 1u);
    EXPECT_EQ(terminal.asked[0],
              "Remove \"Notes\" (5f0c1a2b-7d3e) from your sources? Its files are never deleted. [y/N] ");
  }
}

TEST(ConfirmSourceRemoval, TheEndOfInputIsNoAnswer) {
  // An empty script makes the terminal report end of input, which gets its own message rather than
  // the cancel wording, though the question still counts as asked.
  ScriptedTerminal terminal({});
  Status s = confirm_source_removal(local_dto("s1", "Notes"), false, terminal);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "no answer: the input ended at the question to remove the source; nothing was changed");
  EXPECT_EQ(terminal.asked.size(), 1u);
}

TEST(ConfirmSourceRemoval, YesAsksNothingAndNoTerminalRefuses) {
  const SourceDto source = local_dto("s1", "Notes");
  // The false flag makes the scripted terminal report that no interactive terminal exists, even
  // though it holds a "y".
  ScriptedTerminal none({"y"}, /*terminal=*/false);
  EXPECT_TRUE(confirm_source_removal(source, true, none));
  // Without the yes flag and without a terminal the call refuses instead of reading the scripted
  // "y"; the empty `asked` below shows neither call asked anything.
  Status refused = confirm_source_removal(source, false, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "removing a source needs confirmation, and there is no terminal to ask at. Re-run with "
            "--yes.");
  EXPECT_TRUE(none.asked.empty());
}

TEST(LocalReadiness, ResolvesTheMappedRootOnDisk) {
  testing::EnvSandbox sandbox;
  // "here" is a real folder, "gone" never exists, and "dangling" is a symlink to "gone", so
  // following it reaches nothing.
  fs::create_directories(sandbox.root() / "here");
  fs::create_symlink(sandbox.root() / "gone", sandbox.root() / "dangling");
  LocalSourceMap local;
  auto put = [&](std::string id, std::string root) {
    local.map.sources[id] = source_client::SourceEntry{root, plexa::source::SourceKindV1::directory, {}};
  };
  put("ready", (sandbox.root() / "here").string());
  put("deleted", (sandbox.root() / "gone").string());
  put("dangling", (sandbox.root() / "dangling").string());
  // The stored root names a folder that exists up to the NUL; it must not count.
  put("nul", (sandbox.root() / "here").string() + std::string(1, '\0') + "x");
  struct Case {
    const char* id;
    LocalReadiness want;
  } cases[] = {
      {"ready", LocalReadiness::kReady},
      {"deleted", LocalReadiness::kRootMissing},
      {"dangling", LocalReadiness::kRootMissing},
      {"nul", LocalReadiness::kRootMissing},
      {"Ready", LocalReadiness::kNotOnThisMachine},
  };
  // The dangling link counts as missing, so existence is judged on the link target; ids match
  // exactly, so "Ready" finds no entry and yields kNotOnThisMachine.
  for (const Case& c : cases) EXPECT_EQ(local_readiness(local, c.id), c.want) << c.id;
}

TEST(RenderSourceStatus, CountsAndHintsAtConnectOnlyWhenNothingIsAttached) {
  // Turns (attached, readiness) rows into SourceReadiness values with ids s1, s2, … and names N1,
  // N2, … in row order.
  auto pairs = [](std::vector<std::pair<bool, LocalReadiness>> rows) {
    std::vector<SourceReadiness> out;
    int n = 0;
    for (auto [attached, local] : rows) {
      const std::string k = std::to_string(++n);
      out.push_back({local_dto("s" + k, "N" + k, attached), local});
    }
    return out;
  };
  constexpr auto kReady = LocalReadiness::kReady;
  constexpr auto kMissing = LocalReadiness::kRootMissing;
  constexpr auto kAway = LocalReadiness::kNotOnThisMachine;
  const std::string hint = "Run `orvel tamsy connect` to attach.\n";
  struct Case {
    std::vector<SourceReadiness> pairs;
    std::string first_line;
    bool hint;
  } cases[] = {
      {pairs({{true, kReady}, {false, kReady}}), "2 registered, 2 ready to attach, 1 attached now.", false},
      {pairs({{false, kReady}, {false, kReady}}), "2 registered, 2 ready to attach, 0 attached now.", true},
      {pairs({{false, kAway}, {false, kMissing}}), "2 registered, 0 ready to attach, 0 attached now.", false},
  };
  // Every row counts as registered, kReady rows count as ready whether attached or not, and
  // attached rows are counted separately; the connect hint ends the text only when nothing is
  // attached and at least one row is ready, so the all-away case gets none.
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(render_source_status(out, c.pairs));
    EXPECT_EQ(out.text().substr(0, out.text().find('\n')), c.first_line);
    EXPECT_EQ(out.text().ends_with(hint), c.hint) << out.text();
  }

  StringOutput empty;
  ASSERT_TRUE(render_source_status(empty, {}));
  EXPECT_EQ(empty.text(),
            "no sources registered yet.\nAdd one with `orvel tamsy source add <path> --name <name>`.\n");
}

TEST(RenderSourceList, SaysHowManySourcesWillBeSkipped) {
  for (int missing : {1, 2}) {
    // The kNotOnThisMachine row shows that only kRootMissing rows are counted as skipped: with two
    // missing the line reads "2 sources", not 3.
    std::vector<SourceReadiness> pairs = {{local_dto("a1-x", "A"), LocalReadiness::kNotOnThisMachine}};
    for (int i = 0; i < missing; ++i) pairs.push_back({local_dto("m" + std::to_string(i), "M"), LocalReadiness::kRootMissing});
    StringOutput out;
    ASSERT_TRUE(render_source_list(out, pairs));
    const std::string line = std::to_string(missing) + (missing == 1 ? " source" : " sources") +
                             " will be skipped: the folder it was added from is no longer there. Add "
                             "it again from its new location, or remove it.\n";
    EXPECT_TRUE(out.text().ends_with(line)) << out.text();
  }
}

}  // namespace
}  // namespace orvel
