#pragma once
#include <string>

typedef struct _GtkWidget GtkWidget;

// The window's texts are GtkLabels: centred, wrapping at their width (a long translation or a
// large text takes more lines, never fewer letters), starting at their top; the style sheet's
// class gives the font and colour, in points, so the desktop's text scaling applies.
namespace kiv::TextLabel {

// What a text is to assistive technologies.
enum class Role { label, heading };

// A new label; the caller owns the floating reference as GTK's constructors give it.
GtkWidget* create(const char* cssClass, Role role, bool rightToLeft, const std::string& text = {});

// Sets the text, which is also the label's accessible name; nothing when it is unchanged.
void setText(GtkWidget* label, const std::string& text);
std::string text(GtkWidget* label);

}  // namespace kiv::TextLabel
