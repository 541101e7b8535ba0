/*
 * Checks and words the bulk import on the client side. decode_import turns the user's file into
 * the JSON body to send, and the error builders give its refusals their wording. ticket_settled,
 * ticket_outcome and render_import read the ticket the board returns. A caller waits until
 * ticket_settled holds, then takes ticket_outcome as the command's status and render_import as its
 * text.
 */
#include "src/quarin/views/bulk_import.h"

#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/utf8.h"
#include "src/quarin/views/render/common.h"
#include "src/sys/stdin.h"

namespace orvel::quarin {

namespace {

// The string at key, else fallback; used where a placeholder such as "?" or "-" must show.
std::string text_or(const Json& record, std::string_view key, std::string_view fallback) {
  return json::string_member_or(record, key, fallback);
}

}  // namespace

// Keeps the cause's own message and wraps it in "read {file}" as context.
Error import_read_error(std::string_view file, Error cause) { return std::move(cause).context("read " + std::string(file)); }

Error import_too_large_error(std::string_view file, std::uint64_t bytes) {
  return Error(std::string(file) + " is " + std::to_string(bytes) + " bytes; an import is at most " +
               std::to_string(kImportLimit) + " bytes. Split it into several files.");
}

Error import_larger_than_error(std::string_view file, std::uint64_t bytes) {
  return Error(std::string(file) + " is larger than " + std::to_string(bytes) + " bytes; an import is at most " +
               std::to_string(kImportLimit) + " bytes. Split it into several files.");
}

Error import_not_json_error(std::string_view file, std::string_view reason) {
  return Error(std::string(file) + ": not JSON: " + std::string(reason));
}

Result<std::string> decode_import(std::string_view file, std::string_view content, std::uint64_t total) {
  // The size test comes first and uses the full byte total rather than the kept content, so an
  // oversize file is refused by size even when its kept prefix is not valid UTF-8 or JSON.
  if (total > kImportLimit) return import_too_large_error(file, total);
  if (!is_valid_utf8(content))
    return import_read_error(file == "-" ? "stdin" : file, Error("stream did not contain valid UTF-8"));
  // Standard input must also have held something, so an empty pipe gets its own refusal rather
  // than a JSON error.
  if (file == "-") ORVEL_TRY(refuse_empty_stdin("import", content));
  Result<std::string> body = json::compact_as_written(content);
  if (!body) return import_not_json_error(file, body.error().message());
  return body;
}

bool ticket_settled(const Json& ticket) {
  // Any other state, a missing one included, counts as still running.
  const std::string_view state = text(ticket, "state");
  return state == "complete" || state == "failed";
}

Status ticket_outcome(std::string_view id, const Json& ticket) {
  const std::string name = cut_line(id);
  // A failed import outranks the item counts: its reason, or "no reason recorded", becomes the
  // whole message.
  if (text(ticket, "state") == "failed") {
    return Error("import " + name + " failed: " + cut_line(text_or(ticket, "error", "no reason recorded")));
  }
  const Json* counts = object(ticket, "counts");
  // A complete ticket still fails the command when counts.failed is above zero; missing counts or
  // a non-integer value count as zero. For example, counts {"failed": 2} gives "import <id>: 2
  // item(s) failed".
  if (std::int64_t failed = counts ? integer(*counts, "failed").value_or(0) : 0; failed > 0)
    return Error("import " + name + ": " + std::to_string(failed) + " item(s) failed");
  return {};
}

void render_import(std::string& out, const Json& ticket) {
  const Json* counts = object(ticket, "counts");
  auto count = [&](std::string_view key) {
    return std::to_string(counts ? integer(*counts, key).value_or(0) : 0);
  };
  // Header shape: id, state, " (dry run)" when dryRun is true, then the imported, failed, skipped
  // and queued counts, each 0 when absent.
  append_line(out, cut_line(text_or(ticket, "id", "?")) + "  " + cut_line(text_or(ticket, "state", "?")) +
                       (flag(ticket, "dryRun") ? " (dry run)" : "") + "  " + count("imported") + " imported \u00b7 " +
                       count("failed") + " failed \u00b7 " + count("skipped") + " skipped \u00b7 " + count("queued") +
                       " queued");
  if (const std::string* error = json::string_member(ticket, "error")) append_line(out, "  error: " + cut_line(*error));
  if (const Json* items = array(ticket, "items"))
    for (const Json& item : *items) {
      // Each item row pads ref to 24 characters and status to 9 so the columns line up, and shows
      // "-" when no threadId came back; longer values are not cut and push the row wider.
      std::string row = "  " + pad_right(cut_line(text_or(item, "ref", "?")), 24) + " " +
                        pad_right(cut_line(text_or(item, "status", "?")), 9) + " " +
                        cut_line(text_or(item, "threadId", "-"));
      if (const std::string* reason = json::string_member(item, "reason")) row += "  " + cut_line(*reason);
      append_line(out, row);
    }
}

}  // namespace orvel::quarin
