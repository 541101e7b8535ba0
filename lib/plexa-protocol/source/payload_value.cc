/*
 * Turns a tool result's payload into an nlohmann::ordered_json value. The PayloadContent visitor
 * builds the content for each kind, and tool_payload_to_raw_value wraps that content under its
 * kind key inside "payload". ordered_json keeps insertion order, so the assignment order in each
 * builder fixes the key order of the output. Nothing here validates; field values are written as
 * they stand.
 */
#include "lib/plexa-protocol/source/payload_value.h"

#include <nlohmann/json.hpp>

namespace orvel::plexa::source {
namespace {

using Value = nlohmann::ordered_json;

// Shared by matches and diff_chunks, which hold the same record type; keys follow the field order
// of SourceEvidenceRecordV1.
Value evidence_value(const SourceEvidenceRecordV1& r) {
  Value v = Value::object();
  v["call_id"] = r.call_id;
  v["evidence_id"] = r.evidence_id;
  v["source_id"] = r.source_id;
  v["revision_id"] = r.revision_id;
  v["logical_path"] = r.logical_path;
  v["content_hash"] = r.content_hash;
  v["location"] = serialize_location_raw(r.location);
  v["payload"] = r.payload;
  return v;
}

template <class T, class F>
Value array_of(const std::vector<T>& items, F to_value) {
  Value a = Value::array();
  for (const T& item : items) a.push_back(to_value(item));
  return a;
}

struct PayloadContent {
  // Text content is a bare JSON string rather than an object.
  Value operator()(const SourceTextPayloadV1& p) const { return p.text; }
  Value operator()(const SourceEntriesPayloadV1& p) const {
    return array_of(p.entries, [](const SourceEntryV1& e) {
      Value v = Value::object();
      v["logical_path"] = e.logical_path;
      // Enums are written by name; the two-way choice covers both enumerators, and link kinds
      // below follow the same pattern.
      v["kind"] = e.kind == SourceEntryKindV1::file ? "file" : "directory";
      v["byte_size"] = e.byte_size;
      v["readable"] = e.readable;
      return v;
    });
  }
  Value operator()(const SourceMatchesPayloadV1& p) const { return array_of(p.matches, evidence_value); }
  Value operator()(const SourceOutlinePayloadV1& p) const {
    return array_of(p.outline, [](const SourceOutlineNodeV1& n) {
      Value v = Value::object();
      v["title"] = n.title;
      v["depth"] = n.depth;
      v["location"] = serialize_location_raw(n.location);
      // Optional fields are left out when empty rather than written as null.
      if (n.block_id) v["block_id"] = *n.block_id;
      return v;
    });
  }
  Value operator()(const SourceLinksPayloadV1& p) const {
    return array_of(p.links, [](const SourceLinkV1& l) {
      Value v = Value::object();
      v["logical_path"] = l.logical_path;
      v["kind"] = l.kind == SourceLinkKindV1::outgoing ? "outgoing" : "incoming";
      if (l.location) v["location"] = serialize_location_raw(*l.location);
      if (l.block_id) v["block_id"] = *l.block_id;
      return v;
    });
  }
  Value operator()(const SourceDiffChunksPayloadV1& p) const {
    return array_of(p.diff_chunks, evidence_value);
  }
  Value operator()(const SourceCommitsPayloadV1& p) const {
    return array_of(p.commits, [](const SourceCommitV1& c) {
      Value v = Value::object();
      v["commit_id"] = c.commit_id;
      v["authored_at"] = c.authored_at;
      v["subject"] = c.subject;
      return v;
    });
  }
};

}  // namespace

Value serialize_location_raw(const SourceLocationV1& location) {
  Value v = Value::object();
  v["start_line"] = location.start_line;
  v["end_line"] = location.end_line;
  return v;
}

void serialize_location_field(Value& object, const SourceLocationV1& location) {
  object["location"] = serialize_location_raw(location);
}

void tool_payload_to_raw_value(Value& object, const SourceToolResultV1& result) {
  Value payload = Value::object();
  // The kind key and the content come from the same variant, so an entries payload produces
  // {"payload":{"entries":[…]}}.
  payload[std::string(payload_kind_name(result.payload))] = std::visit(PayloadContent{}, result.payload);
  // Assigning through operator[] replaces any earlier "payload" key on the object.
  object["payload"] = std::move(payload);
}

}  // namespace orvel::plexa::source
