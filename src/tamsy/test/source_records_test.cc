/*
 * Exercises the helpers that decode source records, resolve typed text to sources, shorten and
 * label ids, and fetch source names through a fake Tamsy service. The decoding tests show that the
 * noun passed as the second argument is spliced into every error message, and that one unreadable
 * element fails a whole list. The resolution tests fix the order of matching, ids first and then
 * exact names, and the text of the ambiguity and not-found errors. They also show that
 * resolve_sources hands back pointers into the caller's vector. The fetch tests count the fake's
 * requests, which shows that an empty id list sends nothing at all.
 */
#include "src/tamsy/source_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/client/test/client_fixture.h"
#include "test/support/source_builders.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;
using testing::SourceJson;

// Builds a minimal record with only the id and display name set, which is all the resolution and
// label tests look at.
SourceDto dto(std::string id, std::string name) {
  SourceDto s;
  s.id = std::move(id);
  s.display_name = std::move(name);
  return s;
}

TEST(DecodeSource, ReadsTheRecordAndNamesTheReplyInItsErrors) {
  SourceJson full;
  full.last_attached_at = "2025-03-02T10:00:00Z";
  // An unknown key is added to a copy of the builder's JSON, so the decode succeeding shows that
  // extra fields are ignored rather than refused.
  ordered_json with_extra = full.value();
  with_extra["future"] = {1, 2};
  Result<SourceDto> read = decode_source(with_extra, "source");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->id, full.id);
  EXPECT_EQ(read->last_attached_at, "2025-03-02T10:00:00Z");

  // An explicit null and a missing key must both decode to nullopt; the next two checks cover one
  // each.
  ordered_json null_seen = SourceJson{}.value();
  null_seen["last_attached_at"] = nullptr;
  EXPECT_EQ(decode_source(null_seen, "source")->last_attached_at, std::nullopt);
  EXPECT_EQ(decode_source(SourceJson{}.value(), "source")->last_attached_at, std::nullopt);

  // Each case pairs a malformed body with the noun passed in and the whole expected message. The
  // noun appears verbatim after "returned a", which is why "payload" and "source" give different
  // prefixes from the same decoder.
  struct Case {
    ordered_json body;
    const char* what;
    std::string want;
  } cases[] = {
      {[] { auto v = SourceJson{}.value(); v.erase("display_name"); return v; }(), "payload",
       "Tamsy returned a payload this build cannot read: missing field `display_name`"},
      {[] { auto v = SourceJson{}.value(); v["attached"] = "true"; return v; }(), "source",
       "Tamsy returned a source this build cannot read: invalid type: string \"true\", expected a "
       "boolean"},
      {[] { auto v = SourceJson{}.value(); v["last_attached_at"] = 5; return v; }(), "source",
       "Tamsy returned a source this build cannot read: invalid type: integer `5`, expected a string"},
      {ordered_json("text"), "source",
       "Tamsy returned a source this build cannot read: invalid type: string \"text\", expected struct "
       "SourceDto"},
  };
  for (const Case& c : cases) {
    Result<SourceDto> r = decode_source(c.body, c.what);
    // ASSERT_FALSE stops the iteration before error() is read on a success, and the dumped body
    // shows which case failed.
    ASSERT_FALSE(r) << c.body.dump();
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(DecodeSourceList, OneUnreadableSourceFailsTheWholeList) {
  // Two default records make a valid list. Erasing one field from the second element then shows
  // that a single bad entry fails the whole decode, with the list's noun rather than the element's
  // in the message.
  ordered_json list = ordered_json::parse(testing::source_list_json({SourceJson{}, SourceJson{}}));
  Result<SourceListDto> ok = decode_source_list(list, "sources");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sources.size(), 2u);
  list["sources"][1].erase("created_at");
  Result<SourceListDto> bad = decode_source_list(list, "sources");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Tamsy returned a sources this build cannot read: missing field `created_at`");
  // A JSON null at the top level is reported against the list struct itself.
  EXPECT_EQ(decode_source_list(nullptr, "payload").error().message(),
            "Tamsy returned a payload this build cannot read: invalid type: null, expected struct "
            "SourceListDto");
}

TEST(ResolveSourceName, MatchesIdsFirstThenExactNames) {
  // The last record's id equals the first record's display name, and two records share "Vault".
  // This lets the cases tell id matches from name matches, and single matches from ambiguous ones.
  const std::vector<SourceDto> sources = {dto("a1-x", "Notes"), dto("b2-y", "Vault"),
                                          dto("c3-z", "Vault"), dto("Notes", "a1-x")};
  struct Case {
    std::string text;
    std::string want;  // the id resolved to, or the error
  } cases[] = {
      {"a1-x", "a1-x"},
      // An id of one source beats the display name of another.
      {"Notes", "Notes"},
      {"c3-z", "c3-z"},
      {"Vault", "\"Vault\" names 2 sources: b2-y, c3-z. Pass one of those ids instead."},
      // No case folding, trimming, prefixes or short ids.
      {"vault", "no source called \"vault\". Registered sources: Notes (a1-x), Vault (b2-y), Vault "
                "(c3-z), a1-x (Notes). Pass a full id or a display name; `orvel tamsy source list` "
                "shows them."},
      {"Vault ", ""},
      {"a1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Result<const SourceDto*> r = resolve_source_name(sources, c.text);
    // An empty want marks a not-found case. Only the prefix is compared, because the rest of the
    // message lists every registered source.
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.text;
      // rfind with start position 0 returns 0 only when the message begins with the text, so this
      // is a prefix test.
      EXPECT_EQ(r.error().message().rfind("no source called \"" + c.text + "\". Registered", 0), 0u);
    } else {
      // Comparing either the resolved id or the error text against one string lets successes and
      // ambiguity errors share the want column.
      EXPECT_EQ(r ? (*r)->id : r.error().message(), c.want) << c.text;
    }
  }
  // An empty catalog gets its own message, which points at registration instead of listing
  // sources.
  EXPECT_EQ(resolve_source_name({}, "Notes").error().message(),
            "no source called \"Notes\": no sources are registered on this account. Register one "
            "with `orvel tamsy source add <path> --name <name>`.");
}

TEST(ResolveSources, KeepsOrderAndRepeatsAndStopsAtTheFirstFailure) {
  const std::vector<SourceDto> sources = {dto("a1-x", "Notes"), dto("b2-y", "Vault")};
  // b2-y is asked for twice, once by name and once by id. The result must keep the order asked and
  // the repeat.
  auto both = resolve_sources(sources, {"Vault", "a1-x", "b2-y"});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 3u);
  // Comparing addresses proves the results point at the elements of sources itself.
  EXPECT_EQ((*both)[0], &sources[1]);
  EXPECT_EQ((*both)[1], &sources[0]);
  EXPECT_EQ((*both)[2], &sources[1]);
  // "Nope" comes second, so the error names it even though the "Vault" after it would resolve.
  auto failed = resolve_sources(sources, {"Notes", "Nope", "Vault"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("no source called \"Nope\"", 0), 0u);
  // No names against an empty catalog succeed with an empty vector instead of giving the
  // empty-catalog error.
  EXPECT_TRUE(resolve_sources({}, {})->empty());
}

TEST(ShortSourceId, IsTheFirstGroupOrEightWholeBytes) {
  struct Case {
    // The cases cover the rules in turn. A dashed id is cut at its first dash, a dashless one is
    // cut to eight bytes, and eight bytes or fewer are kept. A leading dash leaves nothing. When
    // byte eight falls inside a multi-byte character, the whole id is returned.
    std::string id, want;
  } cases[] = {
      {"5f0c1a2b-7d3e-4c1f-9a2b-3c4d5e6f7a8b", "5f0c1a2b"},
      {"abcdefghij", "abcdefgh"},
      {"abcdefgh", "abcdefgh"},
      {"abc", "abc"},
      {"-abc", ""},
      {"", ""},
      // Byte 8 inside "é": the id is shown whole rather than cut.
      {"abcdefg\u00e9xyz", "abcdefg\u00e9xyz"},
      {"abcdefgh\u00e9", "abcdefgh"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_source_id(c.id), c.want) << c.id;
}

TEST(SourceLabel, NamesTheSourceOrSaysItIsUnknown) {
  // Both records share one id, so getting "Notes" back shows that the first match in vector order
  // is taken.
  const std::vector<SourceDto> sources = {dto("5f0c1a2b-7d3e", "Notes"), dto("5f0c1a2b-7d3e", "Later")};
  SourceRef known = source_ref_for_id(sources, "5f0c1a2b-7d3e");
  EXPECT_EQ(known.display_name, "Notes");
  // The label pairs the name with the short id, here the first dash group, 5f0c1a2b.
  EXPECT_EQ(source_label(known), "Notes (5f0c1a2b)");
  // An id absent from the catalog keeps its full text and gets no name.
  SourceRef unknown = source_ref_for_id(sources, "9e9e9e9e-1");
  EXPECT_EQ(unknown, (SourceRef{"9e9e9e9e-1", std::nullopt}));
  EXPECT_EQ(source_label(unknown), "9e9e9e9e-1 (not in your catalog)");
}

class FetchSourceNamesTest : public ClientFixture {
 protected:
  // Runs fetch_source_names to completion on the fixture's client, so each test can then inspect
  // what the fake tamsy service received.
  Result<SourceNames> fetch(std::vector<std::string> ids) {
    ApiClient c = client();
    // The lambda captures c and ids by reference, and block_on returns before either goes out of
    // scope.
    return block_on([&] { return fetch_source_names(c, ids); });
  }
};

TEST_F(FetchSourceNamesTest, AsksNothingForNoIds) {
  // No ids yield the None variant, and the count below shows no request was made.
  EXPECT_EQ(fetch({}).value(), SourceNames{SourceNames::None{}});
  EXPECT_EQ(tamsy.request_count(), 0u);
}

TEST_F(FetchSourceNamesTest, LabelsEachAskedIdInOrder) {
  SourceJson notes;
  notes.id = "a1-x";
  // The list reply holds only a1-x, while the ids asked include the unknown "zz" and a1-x twice.
  tamsy.on("GET", "/v1/tamsy/sources", testing::FakeReply::json(200, testing::source_list_json({notes})));
  SourceNames names = fetch({"a1-x", "zz", "a1-x"}).value();
  // The result keeps the asked order and the duplicate, with nullopt for "zz", all from a single
  // GET.
  EXPECT_EQ(names, (SourceNames{SourceNames::Resolved{
                       {{"a1-x", "Notes"}, {"zz", std::nullopt}, {"a1-x", "Notes"}}}}));
  ASSERT_EQ(tamsy.request_count(), 1u);
  EXPECT_EQ(tamsy.last_request().method, "GET");
}

TEST_F(FetchSourceNamesTest, A403WithAReasonIsUnavailableAndABlankOneFails) {
  // A 403 whose message has text becomes Unavailable, keeping the asked ids in order and the
  // message with its spaces untrimmed.
  tamsy.on("GET", "/v1/tamsy/sources",
           testing::FakeReply::json(403, R"({"error":{"code":"x","message":" plan lacks sources "}})"));
  EXPECT_EQ(fetch({"b", "a"}).value(),
            (SourceNames{SourceNames::Unavailable{{"b", "a"}, " plan lacks sources "}}));

  // A message of only spaces does not count as a reason, so the same status becomes a hard error
  // that quotes the blank text.
  tamsy.on("GET", "/v1/tamsy/sources", testing::FakeReply::json(403, R"({"error":{"message":"  "}})"));
  Result<SourceNames> blank = fetch({"a"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message().rfind("Tamsy refused this credential (403:   ) reading the "
                                          "sources.", 0),
            0u)
      << blank.error().message();

  // A 200 whose only element lacks an id fails to decode, and the error uses the list's noun,
  // "sources".
  tamsy.on("GET", "/v1/tamsy/sources", testing::FakeReply::json(200, R"({"sources":[{}]})"));
  EXPECT_EQ(fetch({"a"}).error().message(),
            "Tamsy returned a sources this build cannot read: missing field `id`");
}

}  // namespace
}  // namespace orvel
