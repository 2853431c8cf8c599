#pragma once
#include <cstdint>
#include <string>

namespace kiv {

// A byte count as the interface shows it ("2.1 MB"). Any thread.
std::string formattedSize(uint64_t bytes);

}  // namespace kiv
