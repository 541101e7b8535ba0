/*
 * Renders a workstream plan in two ways. render_plan walks phases, their steps and each step's
 * threads, then the unplaced threads, filling in defaults and never failing. derived_path_chunks
 * walks derivedPath: the chunk count, then each chunk's label, place, effort, budget and threads,
 * then the stale-order edges. It stops with an Error at the first missing key, after the lines
 * before it are written. Both paths render thread rows through plan_thread_cell, which pairs
 * thread_row_head with effort_of.
 */
#include "src/quarin/views/render/plan.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/base/line_text.h"
#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// Both a phase and a step are done, waiting or live; done wins.
std::string_view status_word(const Json& node) {
  // Checked in this order, so a node flagged both done and waiting shows "done"; neither flag
  // gives "live".
  if (flag(node, "done")) return "done";
  if (flag(node, "waiting")) return "waiting";
  return "live";
}

std::string effort_of(const Json& thread) {
  // A thread with children shows the sum from stats.effortTotal prefixed with Σ instead of its own
  // effort; missing stats or total gives "Σ0".
  if (flag(thread, "hasChildren")) {
    const Json* stats = object(thread, "stats");
    return "\u03a3" + std::to_string(stats ? integer(*stats, "effortTotal").value_or(0) : 0);
  }
  if (const Json* effort = object(thread, "effort")) {
    // A confirmed value takes precedence over a proposed one. Confirmed 3 with proposed 5 gives
    // "effort 3"; proposed 5 alone gives "effort 5?".
    if (const Json* confirmed = object(*effort, "confirmed"))
      if (std::optional<std::int64_t> n = integer(*confirmed, "value")) return "effort " + std::to_string(*n);
    if (const Json* proposed = object(*effort, "proposed"))
      if (std::optional<std::int64_t> n = integer(*proposed, "value")) return "effort " + std::to_string(*n) + "?";
  }
  return "not scored";
}

void render_cells(std::string& out, const Json* threads, std::string_view indent) {
  // No threads array writes nothing.
  if (!threads) return;
  for (const Json& thread : *threads) append_line(out, std::string(indent) + plan_thread_cell(thread));
}

// The derived path lies under "derivedPath" of the plan.
const Json* path_member(const Json& plan, std::string_view key) {
  const Json* path = member(plan, "derivedPath");
  return path ? member(*path, key) : nullptr;
}

Result<std::string> chunk_label(const Json& chunk) {
  const Json* source = member(chunk, "sourceWorkstream");
  // json::string_member requires a string, so a numeric id counts as missing.
  const std::string* source_id = source ? json::string_member(*source, "id") : nullptr;
  if (!source_id) return Error("derived chunk is missing sourceWorkstream.id");
  const std::string id(*source_id);
  const std::string_view kind = text(chunk, "kind");
  // A phase chunk needs phaseNumber: phase 2 of source ws-7 reads "phase 2 of ws-7". The other
  // three known kinds print kind and source id; any other kind fails.
  if (kind == "phase") {
    std::optional<std::int64_t> number = integer(chunk, "phaseNumber");
    if (!number) return Error("derived chunk is missing phaseNumber");
    return "phase " + std::to_string(*number) + " of " + id;
  }
  if (kind == "thread" || kind == "unplaced" || kind == "decompose") return std::string(kind) + " " + id;
  return Error("invalid derived chunk kind: " + cut_line(kind));
}

Result<std::int64_t> chunk_integer(const Json& chunk, std::string_view key) {
  std::optional<std::int64_t> n = integer(chunk, key);
  if (!n) return Error("derived chunk is missing " + std::string(key));
  return *n;
}

Status render_chunk(std::string& out, const Json& chunk) {
  ORVEL_ASSIGN_OR_RETURN(std::string label, chunk_label(chunk));
  const std::string* place = json::string_member(chunk, "place");
  if (!place) return Error("derived chunk is missing place");
  ORVEL_ASSIGN_OR_RETURN(std::int64_t index, chunk_integer(chunk, "index"));
  // Lines are written as each field is checked, so a chunk missing effort still leaves its head
  // and phase name lines in `out`.
  append_line(out, "chunk " + std::to_string(index) + "  " + label + " (" + *place + ")");
  if (const std::string* name = json::string_member(chunk, "phaseName")) append_line(out, "  " + cut_line(*name));
  ORVEL_ASSIGN_OR_RETURN(std::int64_t effort, chunk_integer(chunk, "effort"));
  ORVEL_ASSIGN_OR_RETURN(std::int64_t remaining, chunk_integer(chunk, "remaining"));
  // effort and remaining are required integers. overBudget must be a boolean, and only true adds
  // the split hint.
  out += "  effort " + std::to_string(effort) + " of 8 \u00b7 " + std::to_string(remaining) + " remaining\n";
  const std::optional<bool> over = json::bool_member(chunk, "overBudget");
  if (!over) return Error("derived chunk is missing overBudget");
  if (*over) out += "  over budget \u00b7 split it\n";
  // waitsOn is optional; when count reads it, the chunk names the chunk it waits on.
  if (std::optional<std::uint64_t> waits = count(chunk, "waitsOn"))
    out += "  waits on chunk " + std::to_string(*waits) + "\n";
  const Json* threads = array(chunk, "threads");
  if (!threads) return Error("derived chunk is missing threads");
  for (const Json& thread : *threads) {
    std::string row = "  ";
    // A thread row carries "step n: " only when the thread has an integer step.
    if (std::optional<std::int64_t> step = integer(thread, "step")) row += "step " + std::to_string(*step) + ": ";
    append_line(out, row + plan_thread_cell(thread));
  }
  return {};
}

Result<std::string> edge_text(const Json& edge, std::string_view key) {
  const std::string* value = json::string_member(edge, key);
  if (!value) return Error("stale order edge is missing " + std::string(key));
  return *value;
}

Result<std::uint64_t> edge_chunk(const Json& edge, std::string_view key) {
  std::optional<std::uint64_t> n = count(edge, key);
  if (!n) return Error("stale order edge is missing " + std::string(key));
  return *n;
}

Status render_stale_order(std::string& out, const Json& plan) {
  const Json* edges = path_member(plan, "staleOrder");
  // A missing staleOrder, a non-array or an empty array all mean nothing to report, and no total
  // is needed then.
  if (!edges || !edges->is_array() || edges->empty()) return {};
  for (const Json& edge : *edges) {
    ORVEL_ASSIGN_OR_RETURN(std::uint64_t from, edge_chunk(edge, "fromChunk"));
    ORVEL_ASSIGN_OR_RETURN(std::uint64_t to, edge_chunk(edge, "toChunk"));
    ORVEL_ASSIGN_OR_RETURN(std::string thread, edge_text(edge, "threadId"));
    ORVEL_ASSIGN_OR_RETURN(std::string waits_on, edge_text(edge, "waitsOnId"));
    append_line(out, "chunk " + std::to_string(from) + " moved behind chunk " + std::to_string(to) + " \u00b7 " +
                         thread + " waits on " + waits_on);
  }
  const Json* total_value = path_member(plan, "staleOrderTotal");
  std::optional<std::uint64_t> total = total_value ? count_of(*total_value) : std::nullopt;
  if (!total) return Error("a stale order is missing its total");
  // The total can exceed the edges sent: a total of 5 with 3 edges adds "and 2 more moved chunks".
  // A total at or below the edge count adds nothing.
  if (*total > edges->size()) out += "and " + std::to_string(*total - edges->size()) + " more moved chunks\n";
  return {};
}

}  // namespace

std::string plan_thread_cell(const Json& thread) { return thread_row_head(thread) + "  " + effort_of(thread); }

void render_plan(std::string& out, const Json& plan) {
  // When filled_array finds no phases the plan prints "no plan yet.", yet unplaced threads below
  // still print.
  if (const Json* phases = filled_array(plan, "phases")) {
    for (const Json& phase : *phases) {
      // Missing phase or step numbers print as 0.
      append_line(out, "phase " + std::to_string(integer(phase, "phase").value_or(0)) + "  " +
                           cut_text(phase, "name") + " (" + std::string(status_word(phase)) + ")");
      const Json* steps = array(phase, "steps");
      if (!steps) continue;
      for (const Json& step : *steps) {
        append_line(out, "  step " + std::to_string(integer(step, "step").value_or(0)) + " (" +
                             std::string(status_word(step)) + "):");
        render_cells(out, array(step, "threads"), "    ");
      }
    }
  } else {
    out += "no plan yet.\n";
  }
  if (const Json* unplaced = filled_array(plan, "unplaced")) {
    out += "unplaced:\n";
    render_cells(out, unplaced, "  ");
  }
}

Status derived_path_chunks(std::string& out, const Json& plan) {
  const Json* chunks = path_member(plan, "chunks");
  if (!chunks || !chunks->is_array()) return Error("workstream plan is missing derivedPath.chunks");
  // Singular only for exactly one chunk: 1 gives "1 chunk", 0 gives "0 chunks".
  out += std::to_string(chunks->size()) + (chunks->size() == 1 ? " chunk\n" : " chunks\n");
  // ORVEL_TRY returns at the first failing chunk, so later chunks and the stale order are skipped.
  for (const Json& chunk : *chunks) ORVEL_TRY(render_chunk(out, chunk));
  return render_stale_order(out, plan);
}

}  // namespace orvel::quarin
