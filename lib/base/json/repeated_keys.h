#pragma once

// Finding a key that an object repeats, for the readers that pass a JSON
// text on without building its generic value (whose later member would
// silently replace the earlier one).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/base/json/decode_error.h"
#include "lib/base/json/text_decoder.h"

namespace orvel::json {

/// The keys of one object seen so far. Objects mostly have a few members,
/// compared in place; a large one moves to a hash set.
class SeenKeys {
 public:
  void clear();
  /// False when `key` was seen before in this object.
  bool insert(std::string_view key);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::unordered_set<std::string> many_;
};

/// The checking read of `TextDecoder::read_events`: keys are compared as
/// decoded, within each object however deep. Events come in the text's order
/// and stop at a syntax error, so the first repeat is the text's first fault.
class RepeatedKeyFinder final : public ValueEvents {
 public:
  /// `decoder` is the one whose events this receives; it places the repeat.
  explicit RepeatedKeyFinder(const TextDecoder& decoder) : decoder_(decoder) {}

  /// "duplicate field `k`" where the first repeated key `k` had been read
  /// (after its colon), or none.
  const std::optional<DecodeError>& first_repeat() const { return first_; }

  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override { --depth_; }
  void begin_array() override {}
  void end_array() override {}
  void string(std::string_view) override {}
  void number(const Number&) override {}
  void boolean(bool) override {}
  void null() override {}

 private:
  const TextDecoder& decoder_;
  // One per open object, kept for the next object at the same depth.
  std::vector<SeenKeys> objects_;
  std::size_t depth_ = 0;
  std::optional<DecodeError> first_;
};

}  // namespace orvel::json
