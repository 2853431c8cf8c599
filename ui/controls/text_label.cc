/*
 * Creates and updates GtkLabels that wrap and centre their text, with a heading or label
 * accessible role and the shown text as their accessible label.
 */
#include "ui/controls/text_label.h"

#include <gtk/gtk.h>

namespace kiv::TextLabel {

GtkWidget* create(const char* cssClass, Role role, bool rightToLeft, const std::string& text) {
  const bool heading = role == Role::heading;
  GtkWidget* label = GTK_WIDGET(
      g_object_new(GTK_TYPE_LABEL, "accessible-role",
                   heading ? GTK_ACCESSIBLE_ROLE_HEADING : GTK_ACCESSIBLE_ROLE_LABEL, nullptr));
  // Headings are announced as level 1.
  if (heading)
    gtk_accessible_update_property(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_PROPERTY_LEVEL, 1, -1);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
  // The text keeps to the top of its allocation.
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  gtk_widget_set_direction(label, rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  gtk_widget_set_can_target(label, FALSE);  // clicks fall through to the background
  gtk_widget_add_css_class(label, cssClass);
  setText(label, text);
  return label;
}

void setText(GtkWidget* label, const std::string& text) {
  // Unchanged non-empty text returns early. Empty text is always set again, so a new label with no
  // text still gets its accessible label set.
  if (text == gtk_label_get_text(GTK_LABEL(label)) && !text.empty()) return;
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(),
                                 -1);
}

std::string text(GtkWidget* label) {
  // Returns a copy of the label's current text.
  return gtk_label_get_text(GTK_LABEL(label));
}

}  // namespace kiv::TextLabel
