// Any reply the board could send, through the page check and the thread
// views and receipts: reading a thread by key must never crash, whatever type each key
// holds, and a page the check passes must render.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/quarin/views/record.h"
#include "src/quarin/views/render/common.h"
#include "src/quarin/views/render/detail.h"
#include "src/quarin/views/render/receipts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quarin = orvel::quarin;
  auto value = orvel::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const quarin::Json& reply = *value;

  std::string out;
  (void)quarin::render_thread_list(out, reply);
  out.clear();
  (void)quarin::render_thread_detail(out, reply);
  out.clear();
  (void)quarin::render_thread_receipt(out, reply);
  out.clear();
  (void)quarin::render_thread_brief(out, reply);
  (void)quarin::standing_text(&reply);
  out.clear();
  quarin::render_created_receipt(out, reply);
  (void)quarin::render_state_receipt(out, reply);
  quarin::render_check_receipt(out, reply, 1, true);
  quarin::render_suggest_receipt(out, reply, {"effort", "parent"});
  quarin::render_settle_receipt(out, reply, false);
  quarin::render_relate_receipt(out, reply, "blocks", "qt-1");
  quarin::render_rank_receipt(out, reply, reply, "ktlo");
  quarin::render_pull_receipt(out, reply);
  if (reply.is_string()) (void)quarin::strip_fraction(reply.get<std::string>());

  if (quarin::check_thread_page(reply, 200).ok()) {
    (void)quarin::page_total(reply);
    for (const quarin::Json& thread : reply.at("items")) {
      out.clear();
      (void)quarin::render_thread_detail(out, thread);
    }
  }
  return 0;
}
