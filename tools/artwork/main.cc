// Draws the installer's logo and document icons and writes them into a resources folder:
//   kiv-artwork <resources folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/artwork/artwork.h"

namespace {

namespace fs = std::filesystem;
using kiv::artwork::DocumentType;

void writeFile(const fs::path& file, const std::string& bytes) {
  // Truncates any existing file; a failed open or write shows up as a failed flush, which throws.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
}

// Adapts drawDocumentIcon to renderPng's callback, whose context points to a DocumentType.
void drawIcon(cairo_t* cr, const void* type) {
  kiv::artwork::drawDocumentIcon(cr, *static_cast<const DocumentType*>(type));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // Wrong usage exits with 2.
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  fs::path resources = argv[1];
  try {
    // The logo is drawn at its own size, 112 by 128, so it renders one to one.
    writeFile(resources / "logo.png",
              kiv::artwork::renderPng(
                  112, 128, 112, 128, [](cairo_t* cr, const void*) { kiv::artwork::drawLogo(cr); },
                  nullptr));
    const std::pair<DocumentType, const char*> icons[] = {{DocumentType::docx, "docx"},
                                                          {DocumentType::xlsx, "xlsx"},
                                                          {DocumentType::pptx, "pptx"},
                                                          {DocumentType::pdf, "pdf"}};
    for (const auto& [type, name] : icons) {
      // Each icon is drawn in its 256-unit square and rendered at 128 pixels for ic07 and at 256
      // for ic08. &type points into icons and stays valid while renderPng runs.
      writeFile(resources / (std::string(name) + ".icns"),
                kiv::artwork::icnsContainer({
                    {"ic07", kiv::artwork::renderPng(256, 256, 128, 128, drawIcon, &type)},
                    {"ic08", kiv::artwork::renderPng(256, 256, 256, 256, drawIcon, &type)},
                }));
    }
  } catch (const std::exception& error) {
    // Any failure exits with 1, and files written before it stay on disk.
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
