/*
 * Turns the compiled-in JSON catalog into a map from key to message. `LazyCatalog` parses it at
 * most once per object and caches the outcome, an error included. `finding_sentence` looks up a
 * gate finding's sentence under a key derived from its rule id.
 */
#include "src/tamsy/cards/catalog.h"

#include <type_traits>
#include <utility>

#include "lib/base/json/json.h"
#include "lib/base/line_text.h"
#include "src/tamsy/cards/catalog_text.h"

namespace orvel {

namespace {

struct CatalogMessage {
  std::string message;
};

struct CatalogFile {
  std::map<std::string, CatalogMessage> messages;
};

const json::RecordDescriptor<CatalogMessage>& json_record(std::type_identity<CatalogMessage>) {
  static const auto d = json::RecordDescriptor<CatalogMessage>("CatalogMessage")
                            .required("message", &CatalogMessage::message);
  return d;
}

const json::RecordDescriptor<CatalogFile>& json_record(std::type_identity<CatalogFile>) {
  static const auto d = json::RecordDescriptor<CatalogFile>("CatalogFile").required("messages", &CatalogFile::messages);
  return d;
}

}  // namespace

Result<Catalog> load_catalog(std::string_view text) {
  Result<CatalogFile> file = json::decode_text<CatalogFile>(text);
  if (!file)
    return Error("localization/catalogs/en.json must match the catalog schema: " + file.error().message());
  Catalog catalog;
  // Only the message text of each entry is kept; the moves empty the decoded file, which is
  // discarded afterwards.
  for (auto& [key, entry] : file->messages) catalog.emplace(key, std::move(entry.message));
  return catalog;
}

Result<const std::string*> LazyCatalog::find(std::string_view key) const {
  // `call_once` makes concurrent first lookups wait for a single parse. A failed parse is stored,
  // so every later call returns the same error without parsing again.
  std::call_once(once_, [this] { catalog_ = load_catalog(text_); });
  if (!catalog_) return catalog_.error();
  auto it = catalog_->find(key);
  // The map's `std::less<>` lets a `string_view` key be searched without building a string.
  return it == catalog_->end() ? nullptr : &it->second;
}

const LazyCatalog& shipped_catalog() {
  static const LazyCatalog catalog(kEnglishCatalog);
  return catalog;
}

Result<std::string_view> finding_sentence(const LazyCatalog& catalog, const GateFindingDto& finding) {
  // The key is the rule id with a fixed prefix: rule "r1" is looked up as "tamsy.gate.finding.r1".
  ORVEL_ASSIGN_OR_RETURN(const std::string* sentence, catalog.find("tamsy.gate.finding." + finding.rule_id));
  // A rule unknown to the catalog is an error here rather than a null, so the caller always gets a
  // sentence or a reason.
  if (sentence == nullptr)
    return Error("gate rule `" + cut_line(finding.rule_id) +
                 "` has no sentence in this CLI build's catalog; update orvel, or rerun with --json to read the finding");
  return std::string_view(*sentence);
}

}  // namespace orvel
