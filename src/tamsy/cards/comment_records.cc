/*
 * JSON descriptors for the comment records. Each binds a JSON key to a member as required,
 * optional (an `std::optional` member) or defaulted (a member with an initializer). The two
 * functions at the end decode a comment array and a possibly null author through those
 * descriptors.
 */
#include "src/tamsy/cards/comment_records.h"

#include "lib/base/json/json.h"

namespace orvel {

const json::RecordDescriptor<CommentAuthorDto>& json_record(std::type_identity<CommentAuthorDto>) {
  static const auto d = json::RecordDescriptor<CommentAuthorDto>("CommentAuthorDto")
                            .required("kind", &CommentAuthorDto::kind)
                            .required("display_name", &CommentAuthorDto::display_name);
  return d;
}

const json::RecordDescriptor<CommentDto>& json_record(std::type_identity<CommentDto>) {
  // `replies` holds `CommentDto` again, so nested replies are decoded by this same descriptor, one
  // level per JSON level. Vote counts, `own` and `replies` are defaulted; `body`, `author`,
  // `viewer_vote` and `state` may be absent.
  static const auto d = json::RecordDescriptor<CommentDto>("CommentDto")
                            .required("id", &CommentDto::id)
                            .optional("body", &CommentDto::body)
                            .optional("author", &CommentDto::author)
                            .defaulted("upvotes", &CommentDto::upvotes)
                            .defaulted("downvotes", &CommentDto::downvotes)
                            .defaulted("score", &CommentDto::score)
                            .optional("viewer_vote", &CommentDto::viewer_vote)
                            .required("created_at", &CommentDto::created_at)
                            .optional("state", &CommentDto::state)
                            .defaulted("own", &CommentDto::own)
                            .defaulted("replies", &CommentDto::replies);
  return d;
}

const json::RecordDescriptor<CommentThreadDto>& json_record(std::type_identity<CommentThreadDto>) {
  // `comments` and `comment_count` are required, so a page without them fails rather than reading
  // as empty.
  static const auto d = json::RecordDescriptor<CommentThreadDto>("CommentThreadDto")
                            .required("comments", &CommentThreadDto::comments)
                            .required("comment_count", &CommentThreadDto::comment_count)
                            .optional("next_cursor", &CommentThreadDto::next_cursor)
                            .defaulted("truncated", &CommentThreadDto::truncated)
                            .defaulted("viewer_is_admin", &CommentThreadDto::viewer_is_admin);
  return d;
}

const json::RecordDescriptor<CommentTallyDto>& json_record(std::type_identity<CommentTallyDto>) {
  // Unlike in `CommentDto`, the three counts are required here: a vote's reply must carry them.
  static const auto d = json::RecordDescriptor<CommentTallyDto>("CommentTallyDto")
                            .required("upvotes", &CommentTallyDto::upvotes)
                            .required("downvotes", &CommentTallyDto::downvotes)
                            .required("score", &CommentTallyDto::score)
                            .optional("viewer_vote", &CommentTallyDto::viewer_vote);
  return d;
}

const json::RecordDescriptor<ModerationDto>& json_record(std::type_identity<ModerationDto>) {
  static const auto d = json::RecordDescriptor<ModerationDto>("ModerationDto")
                            .required("id", &ModerationDto::id)
                            .required("state", &ModerationDto::state);
  return d;
}

// The element type is `CommentDto`, so each element's replies are decoded recursively.
Result<std::vector<CommentDto>> deserialize_comments(const nlohmann::ordered_json& value) {
  return json::decode_value<std::vector<CommentDto>>(value);
}

// The target is an optional, so the decoder can map JSON null to no author.
Result<std::optional<CommentAuthorDto>> deserialize_comment_author(const nlohmann::ordered_json& value) {
  return json::decode_value<std::optional<CommentAuthorDto>>(value);
}

}  // namespace orvel
