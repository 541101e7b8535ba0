#include "lib/plexa-source-client/search/search_query.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::source_client {
namespace {

std::string nested(int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

struct Refusal {
  std::string name;
  std::string query;
};

class RefusedQuery : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedQuery, IsNotAValidPattern) { EXPECT_FALSE(SearchQuery::compile(GetParam().query).ok()); }

INSTANTIATE_TEST_SUITE_P(
    Dialect, RefusedQuery,
    ::testing::Values(Refusal{"OpenParenthesis", "("}, Refusal{"EscapedLineFeed", "a\\nb"},
                      Refusal{"HexLineFeed", "a\\x0ab"}, Refusal{"BracedHexLineFeed", "a\\x{A}b"},
                      Refusal{"RawLineFeed", "a\nb"}, Refusal{"QuotedLineFeed", "\\Qa\nb\\E"},
                      Refusal{"Octal", "a\\012b"}, Refusal{"OctalZero", "\\0"}, Refusal{"BackReference", "(a)\\1"},
                      Refusal{"AnyByte", "\\C"}, Refusal{"AnyByteInClass", "[\\C]"},
                      Refusal{"Nesting251", nested(251)}, Refusal{"LookAhead", "a(?=b)"},
                      Refusal{"LookBehind", "(?<=a)b"}, Refusal{"TrailingBackslash", "a\\"},
                      Refusal{"UnclosedClass", "[a"}, Refusal{"BadRepetition", "a**"},
                      Refusal{"HugeRepetition", "(((a{100}){100}){100}){100}"},
                      Refusal{"NotUtf8", std::string("a\xff")}),
    [](const auto& info) { return info.param.name; });

struct Case {
  std::string name;
  std::string query;
  std::string line;
  bool matches;
};

class QueryMatch : public ::testing::TestWithParam<Case> {};

TEST_P(QueryMatch, MatchesAsTheDialectSays) {
  auto query = SearchQuery::compile(GetParam().query);
  ASSERT_TRUE(query.ok()) << GetParam().query;
  std::size_t begin = 0, end = 0;
  EXPECT_EQ(query->find(GetParam().line, 0, begin, end), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, QueryMatch,
    ::testing::Values(
        Case{"Nesting250", nested(250), "a", true}, Case{"UnicodeDigit", "\\d", "٣", true},
        Case{"UnicodeWord", "^\\w$", "é", true}, Case{"UnicodeSpace", "a\\sb", "a\u3000b", true},
        Case{"NotDigit", "^\\D$", "٣", false}, Case{"NotWordInClass", "^[^\\W_]+$", "é٣x", true},
        Case{"NotWordInClassLeavesUnderscore", "[^\\W_]", "_", false}, Case{"NotSpaceInClass", "^[\\S]$", "\u00a0", false},
        Case{"DigitInClass", "^[\\dx]+$", "x٣", true}, Case{"CaseSensitive", "note", "NOTE", false},
        Case{"InlineFold", "(?i)note", "NOTE", true}, Case{"FoldsNonAscii", "(?i)été", "ÉTÉ", true},
        Case{"NamedGroup", "(?<year>\\d{4})-", "2024-", true}, Case{"PythonNamedGroup", "(?P<y>a)", "a", true},
        Case{"AsciiWordBoundary", "\\bé", "xé", true}, Case{"LineFeedInClassDropped", "a[\\n]b", "a\nb", false},
        Case{"NegatedClassStopsAtLineEnd", "a[^x]b", "a\nb", false}, Case{"DotAllStopsAtLineEnd", "(?s)a.b", "a\nb", false},
        Case{"NotSpaceStopsAtLineEnd", "a\\Sb", "a\nb", false}, Case{"SpaceStopsAtLineEnd", "a\\sb", "a\nb", false},
        Case{"ControlClassStopsAtLineEnd", "a\\p{Cc}b", "a\nb", false},
        Case{"WholeRangeStopsAtLineEnd", "a[\\x00-\\x{10FFFF}]b", "a\nb", false},
        Case{"HexNotLineFeed", "\\x41\\x{42}", "AB", true}, Case{"Quoted", "\\Q.*\\E", "a.*", true},
        Case{"QuotedIsLiteral", "\\Q.*\\E", "ab", false}, Case{"PosixClass", "^[[:alpha:]]+$", "ab", true},
        Case{"CaretBindsToLine", "^b", "a\nb", true}, Case{"DollarBindsToLine", "a$", "a\nb", true},
        Case{"TurnedOffMultiLineStillBindsToLine", "(?-m)^b", "a\nb", true},
        Case{"TextStartBindsToLine", "\\Ab", "a\nb", true}, Case{"TextEndBindsToLine", "a\\z", "a\nb", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::source_client
