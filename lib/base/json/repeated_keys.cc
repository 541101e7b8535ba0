/*
 * SeenKeys stores up to 16 keys as one string with end offsets and compares them linearly, then
 * moves them into a hash set. RepeatedKeyFinder keeps one SeenKeys per nesting depth and reuses
 * it.
 */
#include "lib/base/json/repeated_keys.h"

namespace orvel::json {

void SeenKeys::clear() {
  text_.clear();
  ends_.clear();
  many_.clear();
}

bool SeenKeys::insert(std::string_view key) {
  constexpr std::size_t kInPlace = 16;
  if (ends_.size() < kInPlace) {
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      if (std::string_view(text_).substr(start, end - start) == key) return false;
      start = end;
    }
    text_ += key;
    ends_.push_back(text_.size());
    return true;
  }
  // The in-place keys are copied into the set once; after that ends_ stops growing, so the set
  // holds every key.
  if (many_.empty()) {
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      many_.emplace(text_, start, end - start);
      start = end;
    }
  }
  return many_.emplace(key).second;
}

void RepeatedKeyFinder::begin_object() {
  if (depth_ == objects_.size()) objects_.emplace_back();
  objects_[depth_++].clear();
}

void RepeatedKeyFinder::key(std::string_view k) {
  if (!objects_[depth_ - 1].insert(k) && !first_) first_ = decoder_.error(duplicate_field(k).message);
}

}  // namespace orvel::json
