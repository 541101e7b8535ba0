#include "lib/plexa-source-client/tools/markdown_outline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::source_client {
namespace {

using Headings = std::vector<MarkdownHeading>;
using Links = std::vector<WikiLink>;

struct HeadingCase {
  std::string name;
  std::string text;
  Headings expected;
};

class OutlineHeadings : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(OutlineHeadings, AreFoundAsWritten) {
  EXPECT_EQ(parse_markdown_outline(GetParam().text).headings, GetParam().expected);
}

const std::string k600 = [] {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "\xe2\x82\xac";  // three bytes each
  return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Markdown, OutlineHeadings,
    ::testing::Values(
        HeadingCase{"BlockId", "## Plan ^p-1\n", {{"Plan", "p-1", 2, 1}}},
        HeadingCase{"NotABlockId", "## Plan ^p.1\n", {{"Plan ^p.1", std::nullopt, 2, 1}}},
        HeadingCase{"TrailingHashes", "## C#\n## Done ##\n", {{"C", std::nullopt, 2, 1}, {"Done", std::nullopt, 2, 2}}},
        HeadingCase{"NoSpaceOrTooDeep", "#Title\n####### x\n###\n#\n", {}},
        HeadingCase{"SixAndIndented", "###### six\n    # indented\n", {{"six", std::nullopt, 6, 1}, {"indented", std::nullopt, 1, 2}}},
        HeadingCase{"UnicodeSpaceAfterHashes", "#\u3000wide\n#\u00a0nbsp\n", {{"wide", std::nullopt, 1, 1}, {"nbsp", std::nullopt, 1, 2}}},
        HeadingCase{"EmptyAfterCleaningDropsBlockId", "# ## ^x\n", {}},
        HeadingCase{"CrLf", "# One\r\n# Two\r\n", {{"One", std::nullopt, 1, 1}, {"Two", std::nullopt, 1, 2}}},
        HeadingCase{"TitleCutOnACharacter", "# " + k600 + "\n", {{k600.substr(0, 510), std::nullopt, 1, 1}}},
        HeadingCase{"UnclosedFrontMatterSwallowsAll", "---\n# a\n", {}},
        HeadingCase{"FrontMatterClosed", "---  \ntitle: x\n# not\n---\n# after\n", {{"after", std::nullopt, 1, 5}}},
        HeadingCase{"FrontMatterOnlyOnLineOne", "x\n\n---\n# three\n", {{"three", std::nullopt, 1, 4}}},
        HeadingCase{"LongFenceNeedsALongClose",
                    "````\n# in\n```\n~~~~~\n# still in\n`````\n# out\n",
                    {{"out", std::nullopt, 1, 7}}},
        HeadingCase{"TildeFence", "~~~ lang\n# in\n~~~\n# out\n", {{"out", std::nullopt, 1, 4}}},
        HeadingCase{"EmptyText", "", {}}),
    [](const auto& info) { return info.param.name; });

struct LinkCase {
  std::string name;
  std::string text;
  Links expected;
};

class OutlineLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OutlineLinks, AreFoundAsWritten) { EXPECT_EQ(parse_markdown_outline(GetParam().text).links, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Markdown, OutlineLinks,
    ::testing::Values(
        LinkCase{"AliasAndEmbed",
                 "See [[Notes/Plan|the plan]] and ![[img.png]]\n",
                 {{"Notes/Plan", std::nullopt, 1}, {"img.png", std::nullopt, 1}}},
        LinkCase{"Fragments",
                 "[[Plan#^abc]] [[Plan#]] [[#Intro]] [[]] [[ a # b ]]\n",
                 {{"Plan", "^abc", 1}, {"Plan", "", 1}, {"a", "b", 1}}},
        LinkCase{"UnclosedEndsTheLine", "[[a]] [[b\n[[c]]\n", {{"a", std::nullopt, 1}, {"c", std::nullopt, 2}}},
        LinkCase{"OnHeadingsAndInCodeSpans", "# [[h]]\n`[[code]]`\n", {{"h", std::nullopt, 1}, {"code", std::nullopt, 2}}},
        LinkCase{"NotInFencesOrFrontMatter", "---\n[[fm]]\n---\n```\n[[fenced]]\n```\n", {}},
        LinkCase{"InsideIsNotLookedAtAgain", "[[a [[b]] c]]\n", {{"a [[b", std::nullopt, 1}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::source_client
