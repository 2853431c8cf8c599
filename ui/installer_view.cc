#include "ui/installer_view.h"

#include <gtk/gtk.h>

#include <cmath>

#include "locale/installer_locale.h"
#include "locale/localized.h"
#include "platform/desktop/window_placement.h"
#include "platform/guarded_call.h"

namespace kiv {

namespace {

using WindowLayout::Screen;

// The product name is fixed; the word "Office" (from byte 4) is drawn in the accent colour.
constexpr const char* kBrandName = "Kiv Office";
constexpr std::size_t kAccentStart = 4;
constexpr std::size_t kAccentLength = 6;

TextStyle brandNameStyle() {
  return {.size = 38,
          .weight = PANGO_WEIGHT_BOLD,
          .color = WindowLayout::kInk,
          .accent = TextAccent{kAccentStart, kAccentLength, WindowLayout::kAccent}};
}

// Colours as CSS wants them.
std::string css(const Color& c) {
  return "rgba(" + std::to_string(std::lround(c.red * 255)) + "," +
         std::to_string(std::lround(c.green * 255)) + "," +
         std::to_string(std::lround(c.blue * 255)) + "," + std::to_string(c.alpha) + ")";
}

GtkWidget* flatButton(const char* label, const char* cssClass) {
  GtkWidget* button = GTK_WIDGET(g_object_ref_sink(gtk_button_new_with_label(label)));
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_add_css_class(button, "kiv-flat");
  gtk_widget_add_css_class(button, cssClass);
  if (GtkWidget* text = gtk_button_get_child(GTK_BUTTON(button)); GTK_IS_LABEL(text))
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
  return button;
}

// Decoration that assistive technologies skip.
void hideFromAccessibility(GtkWidget* widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// A press on the root itself, not on a control, starts moving the window.
void moveFromBackground(GtkGestureClick* gesture, int, double x, double y, gpointer) {
  GtkWidget* root = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  if (gtk_widget_pick(root, x, y, GTK_PICK_DEFAULT) != root) return;
  GtkNative* native = gtk_widget_get_native(root);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (!surface || !GDK_IS_TOPLEVEL(surface) || !event) return;
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t out;
  if (!gtk_widget_compute_point(root, GTK_WIDGET(native), &in, &out)) return;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gdk_event_get_device(event), GDK_BUTTON_PRIMARY,
                          out.x, out.y, gdk_event_get_time(event));
}

}  // namespace

InstallerView::InstallerView(const std::string& title, const platform::Bundle& resources)
    : artwork_(InstallerArtwork::loadIcons(resources)),
      heading_({.size = 25,
                .weight = PANGO_WEIGHT_BOLD,
                .color = WindowLayout::kInk,
                .rightToLeft = InstallerLocale::rightToLeft(),
                .singleLine = true},
               {}, TextRole::heading),
      detail_({.size = 13,
               .color = WindowLayout::kSecondaryLabel,
               .rightToLeft = InstallerLocale::rightToLeft()}),
      primary_(L("install")) {
  applyStyleSheet();
  buildWindow(title);
  buildHeader(resources);
  addControls();
  wireInput();
}

InstallerView::~InstallerView() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(secondary_, this);
  g_signal_handlers_disconnect_by_data(close_, this);
  progress_.stopAnimation();
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(secondary_);
  g_object_unref(close_);
  g_object_unref(logo_);
  g_object_unref(window_);
}

GtkWindow* InstallerView::window() const {
  return GTK_WINDOW(window_);
}

void InstallerView::applyStyleSheet() {
  static const bool applied = [] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    // The light appearance whatever the desktop's theme: our colours assume a white card.
    g_object_set(gtk_settings_get_for_display(display), "gtk-application-prefer-dark-theme", FALSE,
                 nullptr);
    const std::string sheet =
        "window.kiv-installer { background: transparent; box-shadow: none; }\n"
        ".kiv-card { border-radius: " +
        std::to_string(static_cast<int>(WindowLayout::kCornerRadius)) +
        "px; }\n"
        "button.kiv-flat { background: none; border: none; box-shadow: none; padding: 0;"
        " min-height: 0; min-width: 0; outline-offset: -2px; border-radius: 8px; }\n"
        "button.kiv-flat:hover { background: rgba(0,0,0,0.05); }\n"
        "button.kiv-flat:active { background: rgba(0,0,0,0.10); }\n"
        // The focused flat button gets a ring like the primary's, in its own text colour.
        "button.kiv-flat:focus { outline: 1px solid " +
        css(WindowLayout::kSecondaryLabel) +
        "; outline-offset: -5px; }\n"
        "button.kiv-secondary { font-size: 13px; color: " +
        css(WindowLayout::kSecondaryLabel) +
        "; }\n"
        "button.kiv-secondary:disabled { color: " +
        css(WindowLayout::kSecondaryLabel.withAlpha(0.25)) +
        "; }\n"
        "button.kiv-close { font-size: 26px; color: rgba(0,0,0,0.85); border-radius: 8px; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, sheet.c_str(), -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    return true;
  }();
  (void)applied;
}

void InstallerView::buildWindow(const std::string& title) {
  window_ = GTK_WIDGET(g_object_ref_sink(gtk_window_new()));
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(WindowLayout::kWidth),
                              static_cast<int>(WindowLayout::kHeight));
  gtk_widget_add_css_class(window_, "kiv-installer");
  root_.setSize(WindowLayout::kWidth, WindowLayout::kHeight);
  gtk_window_set_child(GTK_WINDOW(window_), root_.widget());
  // The card holds every control, so assistive technologies must see it; named like the
  // window, not after its widget class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(root_.widget()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  platform::centreWhenMapped(GTK_WINDOW(window_));
}

void InstallerView::buildHeader(const platform::Bundle& resources) {
  GtkWidget* logo = gtk_picture_new();
  if (auto file = resources.resource("logo", "png"))
    gtk_picture_set_filename(GTK_PICTURE(logo), file->c_str());
  gtk_picture_set_content_fit(GTK_PICTURE(logo), GTK_CONTENT_FIT_CONTAIN);
  gtk_picture_set_can_shrink(GTK_PICTURE(logo), TRUE);
  gtk_widget_set_can_target(logo, FALSE);
  hideFromAccessibility(logo);
  logo_ = GTK_WIDGET(g_object_ref_sink(logo));

  productName_ = std::make_unique<TextLabel>(brandNameStyle(), kBrandName);
  slogan_ = std::make_unique<TextLabel>(
      TextStyle{
          .size = 15, .color = WindowLayout::kSlate, .rightToLeft = InstallerLocale::rightToLeft()},
      L("slogan"));
  close_ = flatButton("\u00d7", "kiv-close");
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 L("close").c_str(), -1);
  hideFromAccessibility(gtk_button_get_child(GTK_BUTTON(close_)));  // the glyph, not a word

  const WindowLayout::BrandFrames brand =
      WindowLayout::brandFrames(naturalTextWidth(kBrandName, brandNameStyle()));
  root_.addSubview(logo_, brand.logo);
  root_.addSubview(productName_->widget(), brand.name);
  root_.addSubview(slogan_->widget(), WindowLayout::kSlogan);
  root_.addSubview(close_, WindowLayout::kClose);
}

void InstallerView::addControls() {
  const WindowLayout::ScreenFrames welcome = WindowLayout::framesFor(Screen::welcome);
  gtk_widget_set_can_target(artwork_.widget(), FALSE);
  hideFromAccessibility(artwork_.widget());
  root_.addSubview(artwork_.widget(), WindowLayout::kArtwork);
  root_.addSubview(heading_.widget(), WindowLayout::kHeading);
  root_.addSubview(detail_.widget(), welcome.detail);
  root_.addSubview(primary_.widget(), *welcome.primary);
  secondary_ = flatButton(L("close").c_str(), "kiv-secondary");
  root_.addSubview(secondary_, welcome.secondary);
  gtk_accessible_update_property(GTK_ACCESSIBLE(progress_.widget()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 L("progress").c_str(), -1);
  root_.addSubview(progress_.widget(), WindowLayout::kProgress);
  // The actions first, then the way out; the same in right-to-left languages, whose layout is
  // not mirrored.
  root_.setFocusOrder({primary_.widget(), secondary_, close_});
}

void InstallerView::wireInput() {
  primary_.setAction([this] {
    if (actions_.primary) actions_.primary();
  });
  g_signal_connect(secondary_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) noexcept {
                     auto* view = static_cast<InstallerView*>(self);
                     platform::guardedCall([&] {
                       if (view->actions_.secondary) view->actions_.secondary();
                     });
                   }),
                   this);
  g_signal_connect(close_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) noexcept {
                     auto* view = static_cast<InstallerView*>(self);
                     platform::guardedCall([&] {
                       if (view->actions_.close) view->actions_.close();
                     });
                   }),
                   this);
  // The platform's own close (window manager, Alt+F4): asked like every other close.
  g_signal_connect(window_, "close-request",
                   G_CALLBACK(+[](GtkWindow*, gpointer self) noexcept -> gboolean {
                     platform::guardedCall([&] { static_cast<InstallerView*>(self)->close(); });
                     return TRUE;  // the view hides the window itself; its owner destroys it
                   }),
                   this);

  // A held key acts once: its auto-repeats never reach a button, where they would press the
  // button the focus moved to after the first press.
  GtkEventController* repeats = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(repeats, GTK_PHASE_CAPTURE);
  g_signal_connect(repeats, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint code, GdkModifierType,
                                  gpointer self) noexcept -> gboolean {
                     return platform::guardedCall(
                         [&] { return static_cast<InstallerView*>(self)->keyWentDown(key, code); });
                   }),
                   this);
  g_signal_connect(repeats, "key-released",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint, guint code, GdkModifierType,
                                  gpointer self) noexcept {
                     static_cast<InstallerView*>(self)->keysDown_.erase(code);
                   }),
                   this);
  gtk_widget_add_controller(window_, repeats);
  // Keys released while another window had the focus never arrive here.
  g_signal_connect(window_, "notify::is-active",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) noexcept {
                     static_cast<InstallerView*>(self)->keysDown_.clear();
                   }),
                   this);

  // Bubbling, so the focused button answers Enter and Space first: Return presses the primary
  // button only when no other button has the focus. Escape and the close shortcut act as "×".
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  auto add = [&](const char* trigger, GtkShortcutFunc run) {
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                         gtk_callback_action_new(run, this, nullptr)));
  };
  add(
      "Return|KP_Enter|ISO_Enter", +[](GtkWidget*, GVariant*, gpointer self) noexcept -> gboolean {
        auto* view = static_cast<InstallerView*>(self);
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window_));
        if (!gtk_widget_get_visible(view->primary_.widget())) return FALSE;
        if (focus && GTK_IS_BUTTON(focus) && focus != view->primary_.widget()) return FALSE;
        platform::guardedCall([&] { view->primary_.performClick(); });
        return TRUE;
      });
  add(
      "Escape|<Control>w", +[](GtkWidget*, GVariant*, gpointer self) noexcept -> gboolean {
        auto* view = static_cast<InstallerView*>(self);
        platform::guardedCall([&] {
          if (view->actions_.close) view->actions_.close();
        });
        return TRUE;
      });
  gtk_widget_add_controller(window_, shortcuts);

  GtkGesture* drag = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  g_signal_connect(drag, "pressed", G_CALLBACK(moveFromBackground), nullptr);
  gtk_widget_add_controller(root_.widget(), GTK_EVENT_CONTROLLER(drag));
}

void InstallerView::present() {
  closing_ = false;
  gtk_window_present(GTK_WINDOW(window_));
}

void InstallerView::close() {
  if (closing_) return;
  if (actions_.shouldClose && !actions_.shouldClose()) return;
  closing_ = true;
  orderOut();
  if (actions_.willClose) actions_.willClose();
}

void InstallerView::orderOut() {
  progress_.stopAnimation();
  gtk_widget_set_visible(window_, FALSE);
  gdk_display_flush(gtk_widget_get_display(window_));
}

bool InstallerView::keyWentDown(unsigned keyval, unsigned keycode) {
  switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Escape:
      return !keysDown_.insert(keycode).second;
    default:
      return false;
  }
}

void InstallerView::focusScreen() {
  GtkWidget* target = gtk_widget_get_visible(primary_.widget()) ? primary_.widget()
                      : gtk_widget_get_visible(secondary_)      ? secondary_
                                                                : close_;
  // A screen reader speaks the focused button with its description: the new screen's heading
  // and detail.
  const std::string screen = heading_.text() + "\n" + detail_.text();
  for (GtkWidget* button : {primary_.widget(), secondary_, close_})
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   screen.c_str(), -1);
  // Focus that stays put is given again, so that the new screen is announced too.
  if (gtk_widget_is_focus(target)) gtk_root_set_focus(GTK_ROOT(window_), nullptr);
  gtk_widget_grab_focus(target);
}

void InstallerView::showPrimary(bool shown) {
  gtk_widget_set_visible(primary_.widget(), shown);
}

void InstallerView::setSecondaryTitle(const std::string& title) {
  gtk_button_set_label(GTK_BUTTON(secondary_), title.c_str());
  if (GtkWidget* text = gtk_button_get_child(GTK_BUTTON(secondary_)); GTK_IS_LABEL(text))
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
}

std::string InstallerView::secondaryTitle() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(secondary_));
  return label ? label : "";
}

void InstallerView::showSecondary(bool shown) {
  gtk_widget_set_visible(secondary_, shown);
}

void InstallerView::enableSecondary(bool enabled) {
  gtk_widget_set_sensitive(secondary_, enabled);
}

void InstallerView::showProgress(bool shown) {
  gtk_widget_set_visible(progress_.widget(), shown);
}

void InstallerView::setProgressIndeterminate() {
  progress_.setIndeterminate(true);
  progress_.startAnimation();
}

void InstallerView::setProgressDeterminate(double value) {
  progress_.setIndeterminate(false);
  progress_.stopAnimation();
  progress_.setDoubleValue(value);
}

void InstallerView::redrawArtwork() {
  gtk_widget_queue_draw(artwork_.widget());
}

void InstallerView::place(Screen screen) {
  const WindowLayout::ScreenFrames frames = WindowLayout::framesFor(screen);
  root_.setFrame(detail_.widget(), frames.detail);
  if (frames.primary) root_.setFrame(primary_.widget(), *frames.primary);
  root_.setFrame(secondary_, frames.secondary);
}

}  // namespace kiv
