#pragma once

// A verdict's comment thread as Tamsy hands it out, a page at a time, and
// the small replies of a vote and a moderation. Texts are kept exactly as
// sent; no vocabulary is checked. Replies nest as deep as the reply's JSON,
// which the reader bounds, so the decoding needs no depth limit of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json/record.h"

namespace orvel {

/// Who wrote a comment.
struct CommentAuthorDto {
  std::string kind;
  std::string display_name;
  bool operator==(const CommentAuthorDto&) const = default;
};

/// One comment with its direct replies, each owned by it. No `body` marks a
/// deleted comment kept as a placeholder for its replies.
struct CommentDto {
  std::string id;
  std::optional<std::string> body;
  std::optional<CommentAuthorDto> author;
  std::int64_t upvotes = 0;
  std::int64_t downvotes = 0;
  std::int64_t score = 0;
  std::optional<std::string> viewer_vote;
  std::string created_at;
  std::optional<std::string> state;
  bool own = false;
  std::vector<CommentDto> replies;
  bool operator==(const CommentDto&) const = default;
};

/// One page of a verdict's comments.
struct CommentThreadDto {
  std::vector<CommentDto> comments;
  std::int64_t comment_count = 0;
  std::optional<std::string> next_cursor;
  bool truncated = false;
  bool viewer_is_admin = false;
  bool operator==(const CommentThreadDto&) const = default;
};

/// A comment's votes after the caller voted.
struct CommentTallyDto {
  std::int64_t upvotes = 0;
  std::int64_t downvotes = 0;
  std::int64_t score = 0;
  std::optional<std::string> viewer_vote;
  bool operator==(const CommentTallyDto&) const = default;
};

/// A comment's state after a moderation.
struct ModerationDto {
  std::string id;
  std::string state;
  bool operator==(const ModerationDto&) const = default;
};

const json::RecordDescriptor<CommentAuthorDto>& json_record(std::type_identity<CommentAuthorDto>);
const json::RecordDescriptor<CommentDto>& json_record(std::type_identity<CommentDto>);
const json::RecordDescriptor<CommentThreadDto>& json_record(std::type_identity<CommentThreadDto>);
const json::RecordDescriptor<CommentTallyDto>& json_record(std::type_identity<CommentTallyDto>);
const json::RecordDescriptor<ModerationDto>& json_record(std::type_identity<ModerationDto>);

/// A JSON array of comments, each with its replies; the first bad element
/// fails the whole list.
Result<std::vector<CommentDto>> deserialize_comments(const nlohmann::ordered_json& value);
/// Null is no author.
Result<std::optional<CommentAuthorDto>> deserialize_comment_author(const nlohmann::ordered_json& value);

}  // namespace orvel
