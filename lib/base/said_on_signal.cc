/*
 * Keeps the guard's line as a function, wrapping fixed text in a closure that returns it.
 */
#include "lib/base/said_on_signal.h"

#include <utility>

namespace orvel {

SaidOnSignal::SaidOnSignal(std::string line) : line_([line = std::move(line)] { return line; }) {}

SaidOnSignal::SaidOnSignal(std::function<std::string()> line) : line_(std::move(line)) {}

}  // namespace orvel
