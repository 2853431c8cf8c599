// Property lists at the parse bounds, read as the installer reads an Info.plist, side by side
// with Python's plistlib on the same bytes in the same run: medians of N runs (default 9) and
// their ratio. A parse that grows faster than the input shows here as a ratio far above the
// plain list's.
//   ninja -C build property_list_bench && build/bench/property_list_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plist/property_list.h"
#include "platform/plist/property_list_shape.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string xmlList(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>ze.rerazirer</string>" +
         body + "</dict></plist>\n";
}

std::string bigEndian(uint64_t value, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = size; i-- > 0; value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
  return bytes;
}

// {"a": [1, 1, ...]}: items references to one number, as writers that unique equal values store
// it.
std::string binaryArray(uint64_t items) {
  std::string data = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.push_back(data.size());
  data += "\xd1\x01\x02";  // dictionary of one entry: key 1, value 2
  offsets.push_back(data.size());
  data +=
      "\x51"
      "a";
  offsets.push_back(data.size());
  data += std::string("\xaf\x13", 2) + bigEndian(items, 8) + std::string(items, '\x03');
  offsets.push_back(data.size());
  data += std::string("\x10\x01", 2);
  const uint64_t table = data.size();
  for (uint64_t offset : offsets) data += bigEndian(offset, 4);
  data += std::string(6, '\0') + char(4) + char(1);
  data += bigEndian(offsets.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
  return data;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double oursMedian(const std::string& bytes, int runs) {
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    try {
      kiv::platform::parsePropertyList(bytes);
    } catch (const kiv::platform::PropertyListError&) {  // a refusal costs its own time too
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return median(seconds);
}

// plistlib's median over the same runs, timed inside Python (its start-up is not counted).
double plistlibMedian(const fs::path& file, int runs) {
  const fs::path result = file.string() + ".seconds";
  const std::string command =
      "python3 -c 'import plistlib,sys,time\n"
      "data=open(sys.argv[1],\"rb\").read()\nt=[]\n"
      "for _ in range(int(sys.argv[2])):\n"
      " s=time.perf_counter()\n"
      " try: plistlib.loads(data)\n"
      " except Exception: pass\n"
      " t.append(time.perf_counter()-s)\n"
      "t.sort(); open(sys.argv[3],\"w\").write(str(t[len(t)//2]))' '" +
      file.string() + "' " + std::to_string(runs) + " '" + result.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  double seconds = -1;
  std::ifstream(result) >> seconds;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const kiv::platform::PropertyListBounds bounds;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string plainInfo = xmlList(
      "<key>CFBundleName</key><string>Kiv Office</string>"
      "<key>CFBundleShortVersionString</key><string>1.4.2</string>"
      "<key>CFBundleVersion</key><string>317</string>"
      "<key>CFBundleExecutable</key><string>kiv-office</string>" +
      repeated("<key>NSSetting</key><string>a value of an ordinary length</string>", 40));
  // One text of 4,096 references as long as the work bound allows.
  const size_t workText = bounds.referenceWork / bounds.references - 6 * bounds.references;
  const std::vector<Case> cases = {
      {"plain Info.plist (3 KB)", plainInfo},
      {"binary array, 99,000 items", binaryArray(99000)},
      {"XML, 4,096 references in 64 KiB of text",
       xmlList("<key>c</key><string>" + repeated("&#169;", bounds.references) +
               std::string(workText, 'x') + "</string>")},
      {"XML, 4,096 references in 4,096 texts",
       xmlList("<key>c</key><array>" + repeated("<string>&amp;x</string>", bounds.references) +
               "</array>")},
      {"XML, 99,990 values",
       xmlList("<key>c</key><array>" + repeated("<true/>", 99990) + "</array>")},
      {"XML refused: 100,000 references",
       xmlList("<key>c</key><string>" + repeated("&#169;", 100000) + "</string>")},
  };
  const fs::path folder = fs::temp_directory_path() / "kiv-property-list-bench";
  fs::create_directories(folder);
  std::printf("%-40s %10s %12s %12s %8s\n", "input", "bytes", "ours (ms)", "plistlib (ms)",
              "ratio");
  int index = 0;
  for (const Case& c : cases) {
    const fs::path file = folder / ("case" + std::to_string(index++));
    std::ofstream(file, std::ios::binary) << c.bytes;
    const double ours = oursMedian(c.bytes, runs);
    const double reference = plistlibMedian(file, runs);
    std::printf("%-40s %10zu %12.3f %12.3f %8.2f\n", c.name, c.bytes.size(), ours * 1e3,
                reference * 1e3, reference > 0 ? ours / reference : 0.0);
  }
  fs::remove_all(folder);
  std::printf("medians of %d runs each\n", runs);
  return 0;
}
