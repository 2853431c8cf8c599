#pragma once
// What the fuzz targets share: a private folder for the inputs that are files, a check that
// ends the run like a sanitizer report, and the line-by-line reading of structured inputs.
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::fuzz {

// A folder of this process, made on first use and removed when the process exits.
const std::filesystem::path& scratchFolder();

// Replaces the file's content with bytes (mode 0644, created when missing).
void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);

// The text before the first newline, taken off input; all of it when there is none.
std::string_view takeLine(std::string_view& input);

// A broken property of a decoder: printed, then the process aborts so the fuzzer keeps the input.
[[noreturn]] void propertyFailed(const char* condition, const char* file, int line);

}  // namespace kiv::fuzz

#define KIV_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::kiv::fuzz::propertyFailed(#condition, __FILE__, __LINE__))
