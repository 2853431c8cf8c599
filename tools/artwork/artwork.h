#pragma once
#include <cairo.h>

#include <string>
#include <utility>
#include <vector>

namespace kiv::artwork {

// The four document types of the installer's cards.
enum class DocumentType { docx, xlsx, pptx, pdf };

// Draws a document icon into the square (0, 0, 256, 256); scale the context for other sizes.
void drawDocumentIcon(cairo_t* cr, DocumentType type);

// Draws the brand logo into (0, 0, 112, 128).
void drawLogo(cairo_t* cr);

// Renders a drawing made for a drawing size onto a transparent surface of pixel size and returns
// it as PNG bytes.
std::string renderPng(int drawingWidth, int drawingHeight, int pixelWidth, int pixelHeight,
                      void (*draw)(cairo_t*, const void*), const void* context);

// An ICNS container of PNG-compressed entries, each a four-character type and its PNG bytes.
std::string icnsContainer(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kiv::artwork
