#pragma once

#include <chrono>

namespace orvel {

/// Hands the memory the process has freed back to the system. The allocator
/// keeps what a thread freed in that thread's arena, resident, for its next
/// allocations: a process that freed much after a peak stays at the peak.
void return_freed_memory();

/// The same, unless it was done less than `interval` ago: for a point that a
/// busy process passes often (each of a session's jobs ending), where a
/// return each time would cost more than it gives.
void return_freed_memory_at_most_every(std::chrono::steady_clock::duration interval);

}  // namespace orvel
