#include "ui/controls/text_label.h"
#include "platform/guarded_call.h"

#include <gtk/gtk.h>

#include <utility>

namespace kiv {

TextLabel::TextLabel(TextStyle style, std::string text, TextRole role)
    : style_(std::move(style)), text_(std::move(text)) {
  const bool heading = role == TextRole::heading;
  widget_ = GTK_WIDGET(g_object_ref_sink(
      g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role",
                   heading ? GTK_ACCESSIBLE_ROLE_HEADING : GTK_ACCESSIBLE_ROLE_LABEL, nullptr)));
  if (heading)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LEVEL, 1, -1);
  gtk_widget_set_can_target(widget_, FALSE);  // clicks fall through to the background
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text_.c_str(), -1);
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(widget_),
      +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) noexcept {
        auto* label = static_cast<TextLabel*>(self);
        platform::guardedCall([&] {
          drawCenteredText(cr, label->text_, {0, 0, double(width), double(height)}, label->style_);
        });
      },
      this, nullptr);
}

TextLabel::~TextLabel() {
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(widget_), nullptr, nullptr, nullptr);
  g_object_unref(widget_);
}

void TextLabel::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text_.c_str(), -1);
  gtk_widget_queue_draw(widget_);
}

}  // namespace kiv
