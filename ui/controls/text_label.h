#pragma once
#include <string>

#include "ui/controls/text_drawing.h"

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// What a text is to assistive technologies.
enum class TextRole { label, heading };

// A non-editable text drawn centred in its frame, from the frame's top, clipped to it; exposed to
// assistive technologies as a label (or a heading of level 1) with the text.
class TextLabel {
 public:
  explicit TextLabel(TextStyle style, std::string text = {}, TextRole role = TextRole::label);
  ~TextLabel();
  TextLabel(const TextLabel&) = delete;
  TextLabel& operator=(const TextLabel&) = delete;

  // The GTK widget; the label keeps a reference to it for its own lifetime.
  GtkWidget* widget() const { return widget_; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const TextStyle& style() const { return style_; }

 private:
  GtkWidget* widget_ = nullptr;
  TextStyle style_;
  std::string text_;
};

}  // namespace kiv
