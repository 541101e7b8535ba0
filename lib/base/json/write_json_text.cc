#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/json/repeated_keys.h"

namespace orvel::json {

namespace {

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
  bool repeats = false;
  {
    TextDecoder d(text);
    RepeatedKeyFinder finder(d);
    DecodeStatus s = d.read_events(finder);
    if (s) s = d.end();
    if (!s) return Error(s.error().text());
    repeats = finder.first_repeat().has_value();
  }
  if (repeats) {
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
