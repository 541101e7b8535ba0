/*
 * Builds the elision lines of a knowledge-base map and keeps the byte reserve they need up to date
 * as more lines are shown.
 */
#include "lib/plexa-kb-map/reserve.h"

namespace orvel::kb_map {

std::string directories_elision_line(std::uint64_t hidden) {
  return "... " + std::to_string(hidden) + " more directories (call source.list with prefix \"\").\n";
}

std::string files_elision_line(std::string_view directory, std::uint64_t count) {
  if (directory == kRootKey)
    return "... " + std::to_string(count) +
           " more readable files in the root directory (call source.list with prefix \"\").\n";
  std::string line = "... " + std::to_string(count) + " more readable files under ";
  line.append(directory);
  line += "/ (call source.list with prefix \"";
  line.append(directory);
  line += "\").\n";
  return line;
}

std::uint64_t elision_line_cost(std::uint64_t hidden, std::uint64_t reserve, std::string_view directory,
                                std::uint64_t files) {
  // reserve must already include the directories line for hidden. Showing one more directory swaps
  // that line for the line for hidden - 1, or drops it when hidden is 1, and adds the files line
  // when the directory holds files.
  std::uint64_t next = reserve - directories_elision_line(hidden).size();
  if (hidden > 1) next += directories_elision_line(hidden - 1).size();
  if (files > 0) next += files_elision_line(directory, files).size();
  return next;
}

std::uint64_t reserve_map_budget(const PendingFiles& pending, std::uint64_t reserve, std::string_view directory) {
  const std::uint64_t count = pending.find(directory)->second;
  // Replacing the line for count with the line for count - 1 changes the length only when a digit
  // is lost. Going from 10 to 9 frees one byte, and a count of 1 removes the line.
  std::uint64_t next = reserve - files_elision_line(directory, count).size();
  if (count > 1) next += files_elision_line(directory, count - 1).size();
  return next;
}

}  // namespace orvel::kb_map
