#pragma once

// What the walk, gitignore and digest tests share: a compiled policy and a
// walk context over a temporary tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/walk/walk.h"

namespace orvel::source_client::testing {

inline CompiledAdapterPolicy compiled(AdapterPolicy policy = {},
                                      plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory) {
  auto c = compile_adapter_policy(policy, kind);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

/// Everything admitted unless ignored: the default exclusions (build, out,
/// …) stay out of the way of tests about ignore rules.
inline CompiledAdapterPolicy include_everything(bool respect_gitignore = true) {
  return compiled({{"**"}, {}, respect_gitignore});
}

inline ResolvedPath root_start(const std::filesystem::path& root) { return {"", "", root}; }

inline std::vector<std::string> paths_of(const std::vector<WalkEntry>& entries) {
  std::vector<std::string> out;
  for (const WalkEntry& e : entries) out.push_back(e.logical_path + (e.kind == FileKind::Directory ? "/" : ""));
  return out;
}

}  // namespace orvel::source_client::testing
