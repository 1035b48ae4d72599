// How much the process heap holds, for the script engine's memory budget.
#pragma once

#include <cstddef>
#include <functional>

namespace host {

// A probe answering the bytes the heap holds now (allocated blocks, large mapped ones included),
// or an empty function where the C library cannot tell; the engine then holds each single
// request to the budget instead of the run's total.
std::function<size_t()> heapUsageProbe();

} // namespace host
