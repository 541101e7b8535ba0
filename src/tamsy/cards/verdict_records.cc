/*
 * Builds the JSON record descriptors for the verdict-card types declared in the header. Each
 * json_record overload builds its descriptor once, as a function-local static, and returns it; the
 * descriptor ties each key to a member and marks it required, optional or defaulted. The overloads
 * are told apart by std::type_identity, so each type has its own. A card's citations are the one
 * field with a codec of their own: a present list stays apart from an absent one, and any failure
 * inside it carries the prefix "verdict citations: ".
 */
#include "src/tamsy/cards/verdict_records.h"

#include <utility>

#include "lib/base/json/json.h"

namespace orvel {

namespace {

using Citations = std::vector<VerdictCitationDto>;

// A card's `citations`: absent is none, but a present value must be a list
// (null refused), and every failure inside it is named as the citations'
// so that the user can tell it from the card's own keys.
struct CitationsCodec {
  using List = json::Codec<Citations>;
  // Reports what the plain list codec expects, so a citations value of the wrong type is described
  // as any list would be.
  static std::string expecting() { return List::expecting(); }
  // Only a failure is changed: a failure message m becomes "verdict citations: m". A success
  // passes through as it came.
  static json::DecodeStatus prefixed(json::DecodeStatus s) {
    if (!s) s.error().message = "verdict citations: " + s.error().message;
    return s;
  }
  // The list is decoded into a local and moved into out only on success, so a failed read never
  // leaves a partial list in out.
  static json::DecodeStatus read(json::TextDecoder& d, std::optional<Citations>& out) {
    Citations list;
    json::DecodeStatus s = prefixed(List::read(d, list));
    if (s) out = std::move(list);
    return s;
  }
  // The same steps as the decoder overload, for a value that is already parsed.
  static json::DecodeStatus read(const json::Value& v, std::optional<Citations>& out) {
    Citations list;
    json::DecodeStatus s = prefixed(List::read(v, list));
    if (s) out = std::move(list);
    return s;
  }
  // Writing is left to the codec of the optional list itself; the Omit::kWhenAbsent flag where the
  // field is registered decides whether an absent list appears at all.
  static void write(json::JsonWriter& w, const std::optional<Citations>& v) {
    json::Codec<std::optional<Citations>>::write(w, v);
  }
};

}  // namespace

using json::RecordDescriptor;

// Both counts are defaulted, so a count missing from a tally object reads as 0; the tally itself
// is required on a card.
const RecordDescriptor<VoteTallyDto>& json_record(std::type_identity<VoteTallyDto>) {
  static const auto d = RecordDescriptor<VoteTallyDto>("VoteTallyDto")
                            .defaulted("for_count", &VoteTallyDto::for_count)
                            .defaulted("against_count", &VoteTallyDto::against_count);
  return d;
}

// Both lines are required, so a location lacking either one fails to decode, even though a
// citation may leave out its location entirely.
const RecordDescriptor<CitationLocationDto>& json_record(std::type_identity<CitationLocationDto>) {
  static const auto d = RecordDescriptor<CitationLocationDto>("CitationLocationDto")
                            .required("start_line", &CitationLocationDto::start_line)
                            .required("end_line", &CitationLocationDto::end_line);
  return d;
}

// All three keys are optional, so an empty object is a valid citation with nothing set.
const RecordDescriptor<VerdictCitationDto>& json_record(std::type_identity<VerdictCitationDto>) {
  static const auto d = RecordDescriptor<VerdictCitationDto>("VerdictCitationDto")
                            .optional("source_id", &VerdictCitationDto::source_id)
                            .optional("logical_path", &VerdictCitationDto::logical_path)
                            .optional("location", &VerdictCitationDto::location);
  return d;
}

// The five texts, the tally and comment_count are required. too_close and choices fall back to
// false and an empty list. Every other field may be missing. citations goes through
// CitationsCodec, so an absent key stays std::nullopt, while a present list is kept even when
// empty.
const RecordDescriptor<VerdictCardDto>& json_record(std::type_identity<VerdictCardDto>) {
  static const auto d = RecordDescriptor<VerdictCardDto>("VerdictCardDto")
                            .required("id", &VerdictCardDto::id)
                            .required("headline", &VerdictCardDto::headline)
                            .required("summary", &VerdictCardDto::summary)
                            .required("category", &VerdictCardDto::category)
                            .required("prompt", &VerdictCardDto::prompt)
                            .optional("confidence", &VerdictCardDto::confidence)
                            .optional("confidence_label", &VerdictCardDto::confidence_label)
                            .optional("range_label", &VerdictCardDto::range_label)
                            .defaulted("too_close", &VerdictCardDto::too_close)
                            .required("tally", &VerdictCardDto::tally)
                            .optional("viewer_vote", &VerdictCardDto::viewer_vote)
                            .required("comment_count", &VerdictCardDto::comment_count)
                            .optional("created_at", &VerdictCardDto::created_at)
                            .optional("deadline", &VerdictCardDto::deadline)
                            .defaulted("choices", &VerdictCardDto::choices)
                            .optional("unit", &VerdictCardDto::unit)
                            .optional("context", &VerdictCardDto::context)
                            .optional("evidence_policy", &VerdictCardDto::evidence_policy)
                            .optional("freeform", &VerdictCardDto::freeform)
                            .defaulted<CitationsCodec>("citations", &VerdictCardDto::citations,
                                                       json::Omit::kWhenAbsent);
  return d;
}

// A page is refused without cards or has_more; next_cursor may be absent.
const RecordDescriptor<FeedDto>& json_record(std::type_identity<FeedDto>) {
  static const auto d = RecordDescriptor<FeedDto>("FeedDto")
                            .required("cards", &FeedDto::cards)
                            .required("has_more", &FeedDto::has_more)
                            .optional("next_cursor", &FeedDto::next_cursor);
  return d;
}

}  // namespace orvel
