#pragma once
#include <cairo.h>
#include <gtk/gtk.h>

#include <string_view>

#include "ui/controls/colors.h"

// The primary action button: a GtkButton drawn as a rounded orange-to-red gradient with a white
// title, and a white ring while it has the focus. GTK gives it its keyboard handling (Enter and
// Space on the focused button), click area and accessibility (role button, press action); its
// "title" property is also its accessible name, and a click is GtkButton's "clicked" signal.
// Its look follows the desktop: the text scale, the high-contrast palette, and the writing
// direction of the widget.
G_BEGIN_DECLS
#define KIV_TYPE_ACCENT_BUTTON (kiv_accent_button_get_type())
G_DECLARE_FINAL_TYPE(KivAccentButton, kiv_accent_button, KIV, ACCENT_BUTTON, GtkButton)

GtkWidget* kiv_accent_button_new(const char* title);
const char* kiv_accent_button_get_title(KivAccentButton* self);
void kiv_accent_button_set_title(KivAccentButton* self, const char* title);
G_END_DECLS

namespace kiv::AccentButton {

// The height of the title's line box at text scale 1; the box grows with the text.
inline constexpr double kTitleBox = 23;

// Paints the button into the bounds (0, 0, width, height), nothing outside them.
void draw(cairo_t* cr, double width, double height, std::string_view title, bool focused,
          bool rightToLeft, const Palette& palette = colors::kStandard, double textScale = 1);

}  // namespace kiv::AccentButton
