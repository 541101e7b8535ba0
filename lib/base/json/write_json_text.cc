#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

namespace orvel::json {

namespace {

/// The keys of one object seen so far. Objects mostly have a few members,
/// compared in place; a large one moves to a hash set.
class SeenKeys {
 public:
  void clear() {
    text_.clear();
    ends_.clear();
    many_.clear();
  }

  /// False when `key` was seen before in this object.
  bool insert(std::string_view key) {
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
    if (many_.empty()) {
      std::size_t start = 0;
      for (std::size_t end : ends_) {
        many_.emplace(text_, start, end - start);
        start = end;
      }
    }
    return many_.emplace(key).second;
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::unordered_set<std::string> many_;
};

/// The checking read: whether some object repeats a key.
class RepeatedKeyFinder final : public ValueEvents {
 public:
  bool found() const { return found_; }

  void begin_object() override {
    if (depth_ == objects_.size()) objects_.emplace_back();
    objects_[depth_++].clear();
  }
  void key(std::string_view k) override {
    if (!objects_[depth_ - 1].insert(k)) found_ = true;
  }
  void end_object() override { --depth_; }
  void begin_array() override {}
  void end_array() override {}
  void string(std::string_view) override {}
  void number(const Number&) override {}
  void boolean(bool) override {}
  void null() override {}

 private:
  // One per open object, kept for the next object at the same depth.
  std::vector<SeenKeys> objects_;
  std::size_t depth_ = 0;
  bool found_ = false;
};

/// The writing read: each token straight to the writer, handed to its sink
/// as the buffer fills. After a failed write the rest is only read.
class WritingEvents final : public ValueEvents {
 public:
  explicit WritingEvents(JsonWriter& w) : w_(w) {}

  void begin_object() override {
    if (writing()) w_.begin_object();
  }
  void key(std::string_view k) override {
    if (writing()) w_.key(k);
  }
  void end_object() override {
    if (writing()) w_.end_object();
  }
  void begin_array() override {
    if (writing()) w_.begin_array();
  }
  void end_array() override {
    if (writing()) w_.end_array();
  }
  void string(std::string_view s) override {
    if (writing()) w_.string(s);
  }
  void number(const Number& n) override {
    if (!writing()) return;
    switch (n.kind) {
      case Number::Kind::kUnsigned: w_.u64(n.u); break;
      case Number::Kind::kSigned: w_.i64(n.i); break;
      case Number::Kind::kFloat: w_.f64(n.f); break;
    }
  }
  void boolean(bool b) override {
    if (writing()) w_.boolean(b);
  }
  void null() override {
    if (writing()) w_.null();
  }

 private:
  bool writing() { return static_cast<bool>(w_.flush_when_full()); }

  JsonWriter& w_;
};

}  // namespace

Status write_json_text(JsonWriter& w, std::string_view text) {
  RepeatedKeyFinder finder;
  {
    TextDecoder d(text);
    DecodeStatus s = d.read_events(finder);
    if (s) s = d.end();
    if (!s) return Error(s.error().text());
  }
  if (finder.found()) {
    ORVEL_ASSIGN_OR_RETURN(Value v, parse_value(text));
    w.value(v);
    return {};
  }
  WritingEvents writing(w);
  TextDecoder d(text);
  // Read once already: the same text cannot fail now.
  (void)d.read_events(writing);
  return {};
}

}  // namespace orvel::json
