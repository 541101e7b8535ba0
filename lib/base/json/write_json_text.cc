#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "lib/base/line_text.h"

namespace orvel::json {

namespace {

/// The writing read: each token straight to the writer, handed to its sink
/// as the buffer fills. A number goes out as written and every member of an
/// object in its place, a repeated key too: what is printed is what came.
/// Strings and keys are written again, with the writer's escaping. After a
/// failed write the rest is only read.
class WritingEvents final : public ValueEvents {
 public:
  WritingEvents(JsonWriter& w, bool cut) : w_(w), cut_(cut) {}

  void begin_object() override {
    if (writing()) w_.begin_object();
  }
  void key(std::string_view k) override {
    if (!writing()) return;
    if (cut_)
      w_.key(cut_value(k));
    else
      w_.key(k);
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
    if (!writing()) return;
    if (cut_)
      w_.string(cut_value(s));
    else
      w_.string(s);
  }
  void number(const Number& n) override {
    if (writing()) w_.raw(n.text);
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
  bool cut_;
};

/// The checking read, which only has to reach the end.
class NoEvents final : public ValueEvents {
 public:
  void begin_object() override {}
  void key(std::string_view) override {}
  void end_object() override {}
  void begin_array() override {}
  void end_array() override {}
  void string(std::string_view) override {}
  void number(const Number&) override {}
  void boolean(bool) override {}
  void null() override {}
};

Status write_text(JsonWriter& w, std::string_view text, bool cut) {
  {
    TextDecoder d(text);
    NoEvents checking;
    DecodeStatus s = d.read_events(checking);
    if (s) s = d.end();
    if (!s) return Error(s.error().text());
  }
  WritingEvents writing(w, cut);
  TextDecoder d(text);
  // Read once already: the same text cannot fail now.
  (void)d.read_events(writing);
  return {};
}

}  // namespace

Status write_json_text(JsonWriter& w, std::string_view text) { return write_text(w, text, false); }

Status write_json_text_cut(JsonWriter& w, std::string_view text) { return write_text(w, text, true); }

}  // namespace orvel::json
