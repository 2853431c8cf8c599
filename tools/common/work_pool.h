#pragma once
#include <cstddef>
#include <functional>

namespace kiv::tools {

// Runs work(i) for every i below count on a fixed pool of threads, one per core (at most
// count), each taking the next index in turn. Every thread is joined before it returns; the
// first exception thrown by work stops the handing out of further indices and is rethrown.
void forEachIndex(size_t count, const std::function<void(size_t)>& work);

}  // namespace kiv::tools
