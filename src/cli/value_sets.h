#pragma once

// The fixed word sets that options accept. Commands receive the member,
// never the word; mapping a member to a service's word is the command's job.

#include <string>

#include "src/cli/command.h"

namespace orvel::cli {

enum class SourceAdapterKind { kAuto, kDirectory, kObsidian, kGit };
enum class QuorumMode { kProbability, kSelection, kNumericPrediction, kFreeform };
enum class FeedSort { kNew, kTop, kDebated };
enum class CommentSort { kTop, kNew };
enum class LooseEndsKind { kComplexity, kHome, kDecompose, kPlan, kUnplanned, kOrphaned, kAll };
enum class RelationKind { kBlockedBy, kBlocks, kDuplicates, kRelatesTo };
enum class BuiltinSkill {
  kOrvelAgents,
  kMigrateGhToTdrl,
  kReviewDiffComments,
  kGradeDiffComments,
  kOrvelIdentity,
  kTamsySources,
};
enum class AgentEcosystem { kClaude, kCodex, kOpencode, kAll };
enum class SkillLevel { kProject, kUser };
enum class MergeCapability { kMerge, kMainFf, kTags, kVarnoIntegrator };
enum class GitIdentityScope { kNone, kRepo, kWorktree, kGlobal };
enum class HarnessKind { kClaude, kCodex, kOpencode };
enum class TeamRole { kReader, kWriter, kAdmin };
enum class OnOff { kOn, kOff };
enum class RepoVisibility { kPublic, kPrivate };
/// The shells `completion` writes scripts for.
enum class Shell { kBash, kElvish, kFish, kPowershell, kZsh };

/// The descriptor table of each set, members in declaration order; the enum's
/// underlying value is the member's index.
template <class E>
const ValueSet& value_set();
template <>
const ValueSet& value_set<SourceAdapterKind>();
template <>
const ValueSet& value_set<QuorumMode>();
template <>
const ValueSet& value_set<FeedSort>();
template <>
const ValueSet& value_set<CommentSort>();
template <>
const ValueSet& value_set<LooseEndsKind>();
template <>
const ValueSet& value_set<RelationKind>();
template <>
const ValueSet& value_set<BuiltinSkill>();
template <>
const ValueSet& value_set<AgentEcosystem>();
template <>
const ValueSet& value_set<SkillLevel>();
template <>
const ValueSet& value_set<MergeCapability>();
template <>
const ValueSet& value_set<GitIdentityScope>();
template <>
const ValueSet& value_set<HarnessKind>();
template <>
const ValueSet& value_set<TeamRole>();
template <>
const ValueSet& value_set<OnOff>();
template <>
const ValueSet& value_set<RepoVisibility>();
template <>
const ValueSet& value_set<Shell>();

/// The member's name as the command line shows it. Defaults given as a member
/// use this text, which lives as long as the set.
template <class E>
const std::string& value_name(E member) {
  return value_set<E>().values[static_cast<std::size_t>(member)].name;
}

}  // namespace orvel::cli
