// The demonstration's product: "Kiv Office" in a small GTK window that names itself and its
// version, read from the Info.plist of the bundle it runs in. When it starts it appends one
// line to "kiv-office-launches.log" in the home folder, so a script can tell that it ran and,
// when the desktop started it through a desktop entry (GIO names it), which one:
//   <name> <version> (<build>) pid <pid> <bundle>[ via <desktop entry>]
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The string values of the bundle's Info.plist.
std::map<std::string, std::string> bundleInfo(const fs::path& bundle) {
  std::ifstream file(bundle / "Contents" / "Info.plist", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string bytes = text.str();
  std::map<std::string, std::string> values;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return values;
  for (const char* key :
       {"CFBundleName", "CFBundleShortVersionString", "CFBundleVersion", "CFBundleIdentifier"}) {
    plist_t node = plist_dict_get_item(root, key);
    if (node != nullptr && plist_get_node_type(node) == PLIST_STRING)
      values[key] = plist_get_string_ptr(node, nullptr);
  }
  plist_free(root);
  return values;
}

void noteLaunch(const std::string& line) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  std::ofstream log(fs::path(home) / "kiv-office-launches.log", std::ios::app);
  log << line << "\n";
}

void quit(GtkWidget*, gpointer done) {
  *static_cast<bool*>(done) = true;
  g_main_context_wakeup(nullptr);
}

}  // namespace

int main() {
  // Contents/MacOS/<program> -> the bundle two folders up.
  const fs::path bundle =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  auto info = bundleInfo(bundle);
  const std::string name = info.count("CFBundleName") ? info["CFBundleName"] : "Kiv Office";
  const std::string version = info["CFBundleShortVersionString"];
  const std::string build = info["CFBundleVersion"];
  const char* entry = std::getenv("GIO_LAUNCHED_DESKTOP_FILE");
  noteLaunch(name + " " + version + " (" + build + ") pid " + std::to_string(::getpid()) + " " +
             bundle.string() + (entry && *entry ? std::string(" via ") + entry : ""));

  // Its windows carry the bundle identifier as their class (X11) and application id (Wayland),
  // the StartupWMClass and name of the desktop entry the installer writes, so a dock shows them
  // as that entry's.
  const std::string identifier =
      info.count("CFBundleIdentifier") ? info["CFBundleIdentifier"] : "ze.rerazirer";
  g_set_prgname(identifier.c_str());
  if (!gtk_init_check()) {
    std::cerr << name << ": no display\n";
    return 1;
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    gdk_x11_display_set_program_class(gdk_display_get_default(), identifier.c_str());
#endif
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 260);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new(nullptr);
  char* markup =
      g_markup_printf_escaped("<span size='xx-large' weight='bold'>%s</span>", name.c_str());
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  const std::string versionText = "Version " + version + " (build " + build + ")";
  GtkWidget* versionLabel = gtk_label_new(versionText.c_str());
  GtkWidget* place = gtk_label_new(bundle.c_str());
  gtk_label_set_wrap(GTK_LABEL(place), TRUE);
  gtk_widget_add_css_class(place, "dim-label");
  gtk_box_append(GTK_BOX(column), title);
  gtk_box_append(GTK_BOX(column), versionLabel);
  gtk_box_append(GTK_BOX(column), place);
  gtk_window_set_child(GTK_WINDOW(window), column);

  bool done = false;
  g_signal_connect(window, "destroy", G_CALLBACK(quit), &done);
  gtk_window_present(GTK_WINDOW(window));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
