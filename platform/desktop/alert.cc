#include "platform/desktop/alert.h"

#include <gtk/gtk.h>

#include <iostream>
#include <vector>

#include "platform/desktop/gui.h"
#include "platform/desktop/window_placement.h"

namespace kiv::platform {

namespace {

// How long after the alert appeared it becomes active with the focus on its button.
constexpr unsigned kActivationMilliseconds = 400;

// The logo above the heading, at the height the installer window shows it.
void addLogo(GtkWidget* dialog, const std::filesystem::path& icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!GTK_IS_BOX(area)) return;
  GtkWidget* logo = gtk_image_new_from_file(icon.c_str());
  gtk_image_set_pixel_size(GTK_IMAGE(logo), 64);
  gtk_widget_set_halign(logo, GTK_ALIGN_CENTER);
  gtk_accessible_update_state(GTK_ACCESSIBLE(logo), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  gtk_box_prepend(GTK_BOX(area), logo);
}

// GTK 4.8 names a dialog's button after both its label, mnemonic included, and the text that
// the label's mnemonic ties to it ("_OK OK"); a screen reader should say the text alone.
void nameButtons(GtkWidget* dialog) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (GTK_IS_BUTTON(button))
    gtk_accessible_reset_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL);
}

}  // namespace

void showModalAlert(const std::string& heading, const std::string& text) {
  if (!openDisplay()) {
    std::cerr << heading << '\n' << text << std::endl;
    return;
  }
  // The installer's light appearance, whatever the desktop's theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The button's name is its label as shown ("OK"), not GTK's text with its mnemonic ("_OK"),
  // so that a screen reader says it once, as it reads; it is described by the heading and the
  // text, which the reader speaks with it.
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (GtkWidget* label = ok ? gtk_button_get_child(GTK_BUTTON(ok)) : nullptr; GTK_IS_LABEL(label))
    gtk_accessible_update_property(GTK_ACCESSIBLE(ok), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   gtk_label_get_text(GTK_LABEL(label)), -1);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::vector<GtkWidget*> texts;
  for (GtkWidget* child = area ? gtk_widget_get_first_child(area) : nullptr; child;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_LABEL(child)) texts.push_back(child);
  if (ok && texts.size() == 2)
    gtk_accessible_update_relation(GTK_ACCESSIBLE(ok), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                   texts[0], texts[1], nullptr, -1);
  // The alert is the installer's: its name in the title and the window list, its logo.
  const ApplicationIdentity& identity = applicationIdentity();
  if (!identity.name.empty()) gtk_window_set_title(GTK_WINDOW(dialog), identity.name.c_str());
  if (!identity.icon.empty()) addLogo(dialog, identity.icon);
  nameButtons(dialog);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  centreWhenMapped(GTK_WINDOW(dialog));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer data) noexcept {
                     g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop);
  // Shown first, then made active with the focus on its button a moment later: a screen reader
  // reads a new window's objects only a moment after it appears, and would miss the alert.
  if (ok) gtk_widget_set_can_focus(ok, FALSE);
  gtk_widget_set_visible(dialog, TRUE);
  struct Shown {
    GtkWidget* dialog;
    GtkWidget* ok;
  } shown{dialog, ok};
  g_timeout_add(
      kActivationMilliseconds,
      +[](gpointer data) noexcept -> gboolean {
        auto* shown = static_cast<Shown*>(data);
        gtk_window_present(GTK_WINDOW(shown->dialog));
        if (shown->ok) {
          gtk_widget_set_can_focus(shown->ok, TRUE);
          gtk_widget_grab_focus(shown->ok);
        }
        return G_SOURCE_REMOVE;
      },
      &shown);
  g_main_loop_run(loop);
  g_source_remove_by_user_data(&shown);  // dismissed before it became active
  gtk_window_destroy(GTK_WINDOW(dialog));
  g_main_loop_unref(loop);
}

}  // namespace kiv::platform
