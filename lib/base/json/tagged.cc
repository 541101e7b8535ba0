/*
 * Reads the tag of an internally tagged enumeration from text or from a parsed value. In text, an
 * object has its tag member checked wherever the tag appears, and every other member is buffered
 * into rest; an array takes element 0 as the tag and buffers the elements after it. The caller
 * then decodes the chosen alternative from that buffer. A name not in rules.names is refused
 * unless an other alternative exists.
 */
#include "lib/base/json/tagged.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvel::json::detail {

namespace {

DecodeStatus check_tag_name(const TagRules& rules, const std::string& name) {
  // With has_other set, any name is accepted.
  if (rules.has_other || std::find(rules.names.begin(), rules.names.end(), name) != rules.names.end()) return {};
  return unknown_variant(name, rules.names);
}

DecodeStatus read_tag_text(TextDecoder& d, const TagRules& rules, std::string& name) {
  ORVEL_JSON_TRY(d.read_string(name, "variant identifier"));
  DecodeStatus s = check_tag_name(rules, name);
  // place gives an unknown variant the position of the tag just read.
  d.place(s);
  return s;
}

DecodeStatus read_tag_value(const Value& v, const TagRules& rules, std::string& name) {
  if (!v.is_string()) return invalid_type(unexpected_of(v), "variant identifier");
  name = v.get_ref<const std::string&>();
  return check_tag_name(rules, name);
}

}  // namespace

DecodeStatus read_tagged_text(TextDecoder& d, const TagRules& rules, std::string& name, Value& rest,
                              bool& array_form) {
  auto c = d.peek_ws();
  if (!c) return d.peek_error("EOF while parsing a value");
  DecodeStatus s;
  if (*c == '{') {
    array_form = false;
    ORVEL_JSON_TRY(d.begin_compound());
    rest = Value::object();
    bool first = true, has = false, tag_seen = false;
    std::string key;
    while (true) {
      // Both a failing next_key and the end of the object leave the loop, and s is success only at
      // the end.
      if (s = d.next_key(first, has, key); !s || !has) break;
      if (key == rules.tag) {
        if (tag_seen) {
          s = duplicate_field(rules.tag);
          break;
        }
        tag_seen = true;
        if (s = d.colon(); !s) break;
        if (s = read_tag_text(d, rules, name); !s) break;
        continue;
      }
      if (s = d.colon(); !s) break;
      Value member;
      if (s = d.read_value(member); !s) break;
      // A repeated non-tag key overwrites its earlier buffered value.
      rest[key] = std::move(member);
    }
    d.leave_compound();
    DecodeStatus e = d.end_map();
    if (s) s = std::move(e);
    // The missing tag is reported only after the closing brace has been read without error, so
    // earlier errors take precedence.
    if (s && !tag_seen) s = missing_field(rules.tag);
  } else if (*c == '[') {
    array_form = true;
    ORVEL_JSON_TRY(d.begin_compound());
    rest = Value::array();
    bool first = true, has = false;
    if (s = d.next_element(first, has); s) {
      if (!has) {
        // An empty array has no tag.
        s = missing_field(rules.tag);
      } else if (s = read_tag_text(d, rules, name); s) {
        while (true) {
          if (s = d.next_element(first, has); !s || !has) break;
          Value element;
          if (s = d.read_value(element); !s) break;
          rest.push_back(std::move(element));
        }
      }
    }
    d.leave_compound();
    DecodeStatus e = d.end_seq();
    if (s) s = std::move(e);
  } else {
    s = d.peek_invalid_type(rules.phrase);
  }
  d.place(s);
  return s;
}

DecodeStatus read_tagged_value(const Value& v, const TagRules& rules, std::string& name, bool& array_form) {
  if (v.is_object()) {
    array_form = false;
    // On a generic object the tag is looked up by name; in array form the caller reads the
    // alternative from element 1.
    auto it = v.find(std::string(rules.tag));
    if (it == v.end()) return missing_field(rules.tag);
    return read_tag_value(*it, rules, name);
  }
  if (v.is_array()) {
    array_form = true;
    if (v.empty()) return missing_field(rules.tag);
    return read_tag_value(v[0], rules, name);
  }
  return invalid_type(unexpected_of(v), rules.phrase);
}

}  // namespace orvel::json::detail
