#include "ui/installer_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "locale/installer_locale.h"
#include "locale/localized.h"
#include "platform/desktop/window_placement.h"
#include "platform/guarded_call.h"
#include "ui/card_view.h"
#include "ui/controls/desktop_look.h"
#include "ui/controls/text_label.h"
#include "ui/installer_artwork.h"

namespace kiv {

namespace {

using WindowLayout::Screen;

// The product name is fixed; the word "Office" (from byte 4) is drawn in the accent colour.
constexpr const char* kBrandName = "Kiv Office";
constexpr unsigned kAccentStart = 4;
constexpr unsigned kAccentLength = 6;

// How long after the window appeared it becomes active, and how long after that the focus comes
// to its first button (see present()).
constexpr unsigned kActivationMilliseconds = 400;
constexpr unsigned kFirstFocusMilliseconds = 250;
// How long a screen stays before it is announced (see focusScreen()).
constexpr unsigned kScreenSettlesMilliseconds = 200;
// How long an announced screen's texts stay for the reader to read them (see holdsText()).
constexpr unsigned kReadMilliseconds = 400;

// Colours as CSS wants them.
std::string css(const Color& c) {
  return "rgba(" + std::to_string(std::lround(c.red * 255)) + "," +
         std::to_string(std::lround(c.green * 255)) + "," +
         std::to_string(std::lround(c.blue * 255)) + "," + std::to_string(c.alpha) + ")";
}

// A font size of the design, in CSS points: GTK scales points, not pixels, with the desktop's
// text scaling (a design point is a pixel at 96 dpi, three quarters of a CSS point).
std::string points(double designSize) {
  return std::to_string(designSize * 0.75) + "pt";
}

// The window's style sheet in the look's colours.
std::string styleSheet(const DesktopLook& look) {
  const Palette& p = look.palette();
  const std::string ring = std::to_string(static_cast<int>(p.focusRing)) + "px";
  return "window.kiv-installer { background: " +
         std::string(look.composited ? "transparent" : css(p.background)) +
         "; box-shadow: none; }\n"
         ".kiv-card { border-radius: " +
         std::to_string(look.composited ? static_cast<int>(WindowLayout::kCornerRadius) : 0) +
         "px; }\n"
         "label.kiv-brand { font-size: " +
         points(38) + "; font-weight: bold; color: " + css(p.ink) +
         "; }\n"
         "label.kiv-slogan { font-size: " +
         points(15) + "; color: " + css(p.slate) +
         "; }\n"
         "label.kiv-heading { font-size: " +
         points(25) + "; font-weight: bold; color: " + css(p.ink) +
         "; }\n"
         "label.kiv-detail { font-size: " +
         points(13) + "; color: " + css(p.secondary) +
         "; }\n"
         "button.kiv-flat { background: none; border: none; box-shadow: none; padding: 0 8px;"
         " min-height: 0; min-width: 0; border-radius: 8px; }\n"
         "button.kiv-flat:hover { background: rgba(0,0,0,0.05); }\n"
         "button.kiv-flat:active { background: rgba(0,0,0,0.10); }\n"
         // The focused flat button gets a ring like the primary's, in its own text colour.
         "button.kiv-flat:focus { outline: " +
         ring + " solid " + css(p.secondary) +
         "; outline-offset: -5px; }\n"
         // Room around the title for the focus ring when the desktop's text grows past the frame.
         "button.kiv-secondary { padding: 4px 8px; font-size: " +
         points(13) + "; color: " + css(p.secondary) +
         "; }\n"
         "button.kiv-secondary:disabled { color: " +
         css(p.disabled) +
         "; }\n"
         "button.kiv-close { font-size: " +
         points(26) + "; color: " + css(p.ink.withAlpha(look.highContrast ? 1 : 0.85)) +
         "; }\n"
         "button.kiv-close:focus { outline-color: " +
         css(p.ink) + "; }\n";
}

// The style sheet of the display, replaced whenever the look changes.
GtkCssProvider* styleProvider() {
  static GtkCssProvider* const provider = [] {
    GtkCssProvider* made = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(made),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return made;
  }();
  return provider;
}

GtkWidget* owned(GtkWidget* widget) {
  return GTK_WIDGET(g_object_ref_sink(widget));
}

GtkWidget* flatButton(const char* label, const char* cssClass) {
  GtkWidget* button = owned(gtk_button_new_with_label(label));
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

void lookChanged(GObject*, GParamSpec*, gpointer view) noexcept;

}  // namespace

InstallerView::InstallerView(const std::string& title, const platform::Bundle& resources) {
  applyLook();
  buildWindow(title);
  buildHeader(resources);
  addControls(resources);
  // Until a button first has the focus, it is described by the heading and the detail labels.
  for (GtkWidget* button : {GTK_WIDGET(primary_), secondary_, close_})
    gtk_accessible_update_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                   heading_, detail_, nullptr, -1);
  wireInput();
  applyLook();
}

InstallerView::~InstallerView() {
  for (unsigned source : {firstFocus_, announcement_, screenSettles_, textsHeld_})
    if (source != 0) g_source_remove(source);
  GdkDisplay* display = gtk_widget_get_display(window_);
  g_signal_handlers_disconnect_by_data(gtk_settings_get_for_display(display), this);
  g_signal_handlers_disconnect_by_data(display, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(secondary_, this);
  g_signal_handlers_disconnect_by_data(close_, this);
  g_signal_handlers_disconnect_by_data(primary_, this);
  kiv_installer_progress_stop_animation(progress_);
  gtk_window_destroy(GTK_WINDOW(window_));
  for (GtkWidget* widget :
       {logo_, productName_, slogan_, close_, artwork_, heading_, detail_, GTK_WIDGET(primary_),
        secondary_, GTK_WIDGET(progress_), GTK_WIDGET(root_), window_})
    g_object_unref(widget);
}

void InstallerView::applyLook() {
  if (!gdk_display_get_default()) return;
  const DesktopLook look = desktopLook(window_);
  const std::string sheet = styleSheet(look);
  gtk_css_provider_load_from_data(styleProvider(), sheet.c_str(), -1);
  if (!root_) {
    // The light appearance whatever the desktop's theme: our colours assume a white card.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    return;
  }
  // "Office" in the accent colour; the brand stays left to right in every language.
  const Color& accent = look.palette().accent;
  PangoAttrList* attributes = pango_attr_list_new();
  PangoAttribute* colour = pango_attr_foreground_new(static_cast<guint16>(accent.red * 65535),
                                                     static_cast<guint16>(accent.green * 65535),
                                                     static_cast<guint16>(accent.blue * 65535));
  colour->start_index = kAccentStart;
  colour->end_index = kAccentStart + kAccentLength;
  pango_attr_list_insert(attributes, colour);
  gtk_label_set_attributes(GTK_LABEL(productName_), attributes);
  pango_attr_list_unref(attributes);
  int minimum = 0, natural = 0;
  gtk_widget_measure(productName_, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                     nullptr);
  const WindowLayout::BrandFrames brand = WindowLayout::brandFrames(natural, look.textScale);
  FlippedView::setFrame(root_, logo_, brand.logo);
  FlippedView::setFrame(root_, productName_, brand.name);
  kiv_flipped_view_set_needs_display(root_);
  kiv_flipped_view_set_needs_display(KIV_FLIPPED_VIEW(artwork_));
  gtk_widget_queue_draw(GTK_WIDGET(primary_));
  gtk_widget_queue_draw(GTK_WIDGET(progress_));
  gtk_widget_queue_resize(window_);
}

void InstallerView::buildWindow(const std::string& title) {
  window_ = owned(gtk_window_new());
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_widget_add_css_class(window_, "kiv-installer");
  root_ = KIV_FLIPPED_VIEW(owned(CardView::create()));
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(root_));
  // The card holds every control, so assistive technologies must see it; named like the
  // window, not after its widget class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(root_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  // No focus until the window is ready to be heard (present()).
  gtk_widget_set_can_focus(GTK_WIDGET(root_), FALSE);
  platform::centreWhenMapped(GTK_WINDOW(window_));
}

void InstallerView::buildHeader(const platform::Bundle& resources) {
  logo_ = owned(gtk_picture_new());
  if (auto file = resources.resource("logo", "png"))
    gtk_picture_set_filename(GTK_PICTURE(logo_), file->c_str());
  gtk_picture_set_content_fit(GTK_PICTURE(logo_), GTK_CONTENT_FIT_CONTAIN);
  gtk_picture_set_can_shrink(GTK_PICTURE(logo_), TRUE);
  gtk_widget_set_can_target(logo_, FALSE);
  hideFromAccessibility(logo_);

  productName_ = owned(TextLabel::create("kiv-brand", TextLabel::Role::label, false, kBrandName));
  gtk_label_set_wrap(GTK_LABEL(productName_), FALSE);
  slogan_ = owned(TextLabel::create("kiv-slogan", TextLabel::Role::label,
                                    InstallerLocale::rightToLeft(), L("slogan")));
  close_ = flatButton("\u00d7", "kiv-close");
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 L("close").c_str(), -1);
  hideFromAccessibility(gtk_button_get_child(GTK_BUTTON(close_)));  // the glyph, not a word

  // The brand's frames follow its width at the desktop's text size (applyLook()).
  const WindowLayout::BrandFrames brand = WindowLayout::brandFrames(0);
  FlippedView::addSubview(root_, logo_, brand.logo);
  FlippedView::addSubview(root_, productName_, brand.name);
  FlippedView::addSubview(root_, slogan_, WindowLayout::kSlogan);
  FlippedView::addSubview(root_, close_, WindowLayout::kClose);
}

void InstallerView::addControls(const platform::Bundle& resources) {
  const bool rightToLeft = InstallerLocale::rightToLeft();
  const WindowLayout::ScreenFrames welcome = WindowLayout::framesFor(Screen::welcome);
  artwork_ = owned(InstallerArtwork::create(InstallerArtwork::loadIcons(resources)));
  gtk_widget_set_can_target(artwork_, FALSE);
  hideFromAccessibility(artwork_);
  heading_ = owned(TextLabel::create("kiv-heading", TextLabel::Role::heading, rightToLeft));
  detail_ = owned(TextLabel::create("kiv-detail", TextLabel::Role::label, rightToLeft));
  primary_ = KIV_ACCENT_BUTTON(owned(kiv_accent_button_new(L("install").c_str())));
  gtk_widget_set_direction(GTK_WIDGET(primary_), rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  secondary_ = flatButton(L("close").c_str(), "kiv-secondary");
  progress_ = KIV_INSTALLER_PROGRESS(owned(kiv_installer_progress_new()));
  gtk_widget_set_direction(GTK_WIDGET(progress_),
                           rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  gtk_accessible_update_property(GTK_ACCESSIBLE(progress_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 L("progress").c_str(), -1);

  FlippedView::addSubview(root_, artwork_, WindowLayout::kArtwork);
  FlippedView::addSubview(root_, heading_, WindowLayout::kHeading);
  FlippedView::addSubview(root_, detail_, welcome.detail);
  FlippedView::addSubview(root_, GTK_WIDGET(primary_), *welcome.primary);
  FlippedView::addSubview(root_, secondary_, welcome.secondary);
  FlippedView::addSubview(root_, GTK_WIDGET(progress_), WindowLayout::kProgress);
  // The actions first, then the way out; the same in right-to-left languages, whose layout is
  // not mirrored.
  FlippedView::setFocusOrder(root_, {GTK_WIDGET(primary_), secondary_, close_});
}

std::string InstallerView::screenDescription() const {
  return heading() + "\n" + detail();
}

void InstallerView::describeButtons() {
  // The reader's button keeps what it has heard; it is told anything new (tell()). A button
  // that never had the focus is described by the labels themselves: GTK holds back its events
  // until the focus first reaches it, and a description sent then would be spoken twice.
  const std::string description = screenDescription();
  for (GtkWidget* button : {GTK_WIDGET(primary_), secondary_, close_})
    if (button != lastFocused_ && focused_.contains(button))
      gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                     description.c_str(), -1);
}

void InstallerView::tell(GtkWidget* button, const std::string& description) {
  if (description == spoken_)  // the same again: cleared first, so that it changes
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "",
                                   -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 description.c_str(), -1);
  spoken_ = description;
  announced_ = g_get_monotonic_time();
}

void InstallerView::leaving(GtkWidget* button) {
  // The focused button goes away: no button has the focus until the next screen is announced,
  // rather than GTK moving it through the buttons in between, which a reader would half speak.
  if (!focusReady_ || !gtk_widget_is_focus(button)) return;
  gtk_widget_set_can_focus(GTK_WIDGET(root_), FALSE);
  gtk_root_set_focus(GTK_ROOT(window_), nullptr);
  focusScreen();
}

void InstallerView::announceDetailChange() {
  describeButtons();
  if (!focusReady_ || screenSettles_ != 0 || announcement_ != 0) return;
  const gint64 due = announced_ + gint64(announcementInterval_) * 1000 - g_get_monotonic_time();
  announcement_ = g_timeout_add(
      static_cast<unsigned>(std::max<gint64>(due, 0) / 1000),
      +[](gpointer self) noexcept -> gboolean {
        auto* view = static_cast<InstallerView*>(self);
        view->announcement_ = 0;
        platform::guardedCall([&] {
          const std::string description = view->screenDescription();
          if (view->lastFocused_ && description != view->spoken_)
            view->tell(view->lastFocused_, description);
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

void InstallerView::wireInput() {
  g_signal_connect(primary_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) noexcept {
                     auto* view = static_cast<InstallerView*>(self);
                     platform::guardedCall([&] {
                       if (view->actions_.primary) view->actions_.primary();
                     });
                   }),
                   this);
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
  g_signal_connect(window_, "notify::is-active",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) noexcept {
                     // Keys released while another window had the focus never arrive here.
                     static_cast<InstallerView*>(self)->keysDown_.clear();
                   }),
                   this);
  // Where the reader is.
  g_signal_connect(window_, "notify::focus-widget",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) noexcept {
                     auto* view = static_cast<InstallerView*>(self);
                     // A reader stays on the last button focused while no button has the focus.
                     GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window_));
                     if (!focus || focus == view->lastFocused_) return;
                     view->lastFocused_ = focus;
                     view->focused_.insert(focus);
                     view->describeButtons();  // the button left has heard its last
                   }),
                   this);
  // The desktop's text size, contrast theme and compositing may change while the window shows.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GtkSettings* settings = gtk_settings_get_for_display(display);
  for (const char* property : {"notify::gtk-xft-dpi", "notify::gtk-theme-name"})
    g_signal_connect(settings, property, G_CALLBACK(lookChanged), this);
  g_signal_connect(display, "notify::composited", G_CALLBACK(lookChanged), this);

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
        GtkWidget* primary = GTK_WIDGET(view->primary_);
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window_));
        if (!gtk_widget_get_visible(primary)) return FALSE;
        if (focus && GTK_IS_BUTTON(focus) && focus != primary) return FALSE;
        g_signal_emit_by_name(primary, "clicked");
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
  gtk_widget_add_controller(GTK_WIDGET(root_), GTK_EVENT_CONTROLLER(drag));
}

namespace {

void lookChanged(GObject*, GParamSpec*, gpointer view) noexcept {
  platform::guardedCall([&] { static_cast<InstallerView*>(view)->applyLook(); });
}

}  // namespace

void InstallerView::present(bool forAScreenReader) {
  closing_ = false;
  if (focusReady_) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  if (firstFocus_ != 0) return;  // becoming active in a moment
  if (!forAScreenReader) {
    focusReady_ = true;
    gtk_widget_set_can_focus(GTK_WIDGET(root_), TRUE);
    gtk_window_present(GTK_WINDOW(window_));
    announceScreen();
    return;
  }
  // Shown first, and made the active window with the focus on its first button a moment later:
  // a screen reader learns of a new window's objects a moment after it appears, and speaks the
  // window and the focused button only once it can read them.
  gtk_widget_set_visible(window_, TRUE);
  firstFocus_ = g_timeout_add(
      kActivationMilliseconds,
      +[](gpointer self) noexcept -> gboolean {
        auto* view = static_cast<InstallerView*>(self);
        if (view->closing_) {
          view->firstFocus_ = 0;
          return G_SOURCE_REMOVE;
        }
        gtk_window_present(GTK_WINDOW(view->window_));
        // The window is heard first, then the button.
        view->firstFocus_ = g_timeout_add(
            kFirstFocusMilliseconds,
            +[](gpointer self) noexcept -> gboolean {
              auto* view = static_cast<InstallerView*>(self);
              view->firstFocus_ = 0;
              view->focusReady_ = true;
              gtk_widget_set_can_focus(GTK_WIDGET(view->root_), TRUE);
              platform::guardedCall([&] { view->announceScreen(); });
              return G_SOURCE_REMOVE;
            },
            view);
        return G_SOURCE_REMOVE;
      },
      this);
}

void InstallerView::close() {
  if (closing_) return;
  if (actions_.shouldClose && !actions_.shouldClose()) return;
  closing_ = true;
  orderOut();
  if (actions_.willClose) actions_.willClose();
}

void InstallerView::orderOut() {
  kiv_installer_progress_stop_animation(progress_);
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
  if (announcement_ != 0) g_source_remove(std::exchange(announcement_, 0));
  if (!focusReady_) return;  // the first focus announces the screen shown then (present())
  // A screen that gives way at once (the download that fails as it starts) is not announced:
  // the screen that stays is, once.
  if (screenSettles_ != 0) g_source_remove(screenSettles_);
  screenSettles_ = g_timeout_add(
      kScreenSettlesMilliseconds,
      +[](gpointer self) noexcept -> gboolean {
        auto* view = static_cast<InstallerView*>(self);
        view->screenSettles_ = 0;
        platform::guardedCall([&] { view->announceScreen(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void InstallerView::announceScreen() {
  if (textsHeld_ != 0) {  // the screen's texts are not shown yet: announced once they are
    focusScreen();
    return;
  }
  gtk_widget_set_can_focus(GTK_WIDGET(root_), TRUE);
  GtkWidget* primary = GTK_WIDGET(primary_);
  GtkWidget* target = gtk_widget_get_visible(primary)      ? primary
                      : gtk_widget_get_visible(secondary_) ? secondary_
                                                           : close_;
  const std::string description = screenDescription();
  if (target != lastFocused_) {
    // The reader speaks the button that gets the focus with its description, which holds this
    // screen for as long as the reader is on it; the button it leaves takes its new title then.
    if (focused_.contains(target))
      gtk_accessible_update_property(GTK_ACCESSIBLE(target), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                     description.c_str(), -1);
    gtk_widget_grab_focus(target);
    applyTitles();
    spoken_ = description;
    announced_ = screenAnnounced_ = g_get_monotonic_time();
    return;
  }
  // The reader is on this button already and would not speak it again: it hears its new title,
  // then the screen as its new description.
  applyTitles();
  if (!gtk_widget_is_focus(target)) gtk_widget_grab_focus(target);
  tell(target, description);
}

std::string InstallerView::heading() const {
  return pendingHeading_ ? *pendingHeading_ : TextLabel::text(heading_);
}

std::string InstallerView::detail() const {
  return pendingDetail_ ? *pendingDetail_ : TextLabel::text(detail_);
}

std::string InstallerView::slogan() const {
  return TextLabel::text(slogan_);
}

bool InstallerView::holdsText() {
  // A reader reads a button that has just got the focus a moment later, from the labels when
  // it had never had the focus before: the screen's texts stay that long.
  const gint64 left = screenAnnounced_ + gint64(kReadMilliseconds) * 1000 - g_get_monotonic_time();
  if (left <= 0 && textsHeld_ == 0) return false;
  if (textsHeld_ == 0)
    textsHeld_ = g_timeout_add(
        static_cast<unsigned>(left / 1000) + 1,
        +[](gpointer self) noexcept -> gboolean {
          auto* view = static_cast<InstallerView*>(self);
          view->textsHeld_ = 0;
          platform::guardedCall([&] {
            if (auto heading = std::exchange(view->pendingHeading_, std::nullopt))
              view->setHeading(*heading);
            if (auto detail = std::exchange(view->pendingDetail_, std::nullopt))
              view->setDetail(*detail);
          });
          return G_SOURCE_REMOVE;
        },
        this);
  return true;
}

void InstallerView::setHeading(const std::string& text) {
  if (holdsText()) {
    pendingHeading_ = text;
    return;
  }
  TextLabel::setText(heading_, text);
  describeButtons();
}

void InstallerView::setDetail(const std::string& text) {
  if (holdsText()) {
    pendingDetail_ = text;
    return;
  }
  if (text == TextLabel::text(detail_)) return;
  TextLabel::setText(detail_, text);
  announceDetailChange();
}

void InstallerView::setPrimaryTitle(const std::string& title) {
  if (holdsTitle(GTK_WIDGET(primary_), title)) return;
  kiv_accent_button_set_title(primary_, title.c_str());
}

bool InstallerView::holdsTitle(GtkWidget* button, const std::string& title) {
  // A reader speaks a new name of the button it is on, even one that left the screen: while
  // the screen changes, that button's new title waits for the announcement (announceScreen()).
  if (button != lastFocused_ || screenSettles_ == 0) return false;
  pendingTitles_[button] = title;
  return true;
}

void InstallerView::applyTitles() {
  for (const auto& [button, title] : std::exchange(pendingTitles_, {})) {
    if (button == GTK_WIDGET(primary_))
      kiv_accent_button_set_title(primary_, title.c_str());
    else
      setSecondaryTitle(title);
  }
}

void InstallerView::showPrimary(bool shown) {
  if (!shown) leaving(GTK_WIDGET(primary_));
  gtk_widget_set_visible(GTK_WIDGET(primary_), shown);
}

void InstallerView::setSecondaryTitle(const std::string& title) {
  if (holdsTitle(secondary_, title)) return;
  const char* shown = gtk_button_get_label(GTK_BUTTON(secondary_));
  if (shown && title == shown) return;
  gtk_button_set_label(GTK_BUTTON(secondary_), title.c_str());
  if (GtkWidget* text = gtk_button_get_child(GTK_BUTTON(secondary_)); GTK_IS_LABEL(text))
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
}

std::string InstallerView::primaryTitle() const {
  auto pending = pendingTitles_.find(GTK_WIDGET(primary_));
  return pending != pendingTitles_.end() ? pending->second : kiv_accent_button_get_title(primary_);
}

std::string InstallerView::secondaryTitle() const {
  if (auto pending = pendingTitles_.find(secondary_); pending != pendingTitles_.end())
    return pending->second;
  const char* label = gtk_button_get_label(GTK_BUTTON(secondary_));
  return label ? label : "";
}

void InstallerView::showSecondary(bool shown) {
  if (!shown) leaving(secondary_);
  gtk_widget_set_visible(secondary_, shown);
}

void InstallerView::enableSecondary(bool enabled) {
  if (!enabled) leaving(secondary_);
  gtk_widget_set_sensitive(secondary_, enabled);
}

void InstallerView::showProgress(bool shown) {
  gtk_widget_set_visible(GTK_WIDGET(progress_), shown);
}

void InstallerView::setProgressIndeterminate() {
  kiv_installer_progress_set_indeterminate(progress_, TRUE);
  kiv_installer_progress_start_animation(progress_);
}

void InstallerView::setProgressDeterminate(double value) {
  kiv_installer_progress_set_indeterminate(progress_, FALSE);
  kiv_installer_progress_stop_animation(progress_);
  kiv_installer_progress_set_value(progress_, value);
}

void InstallerView::setProgressValue(double value) {
  kiv_installer_progress_set_value(progress_, value);
}

void InstallerView::stopProgressAnimation() {
  kiv_installer_progress_stop_animation(progress_);
}

void InstallerView::redrawArtwork() {
  gtk_widget_queue_draw(artwork_);
}

void InstallerView::place(Screen screen) {
  const WindowLayout::ScreenFrames frames = WindowLayout::framesFor(screen);
  FlippedView::setFrame(root_, detail_, frames.detail);
  if (frames.primary) FlippedView::setFrame(root_, GTK_WIDGET(primary_), *frames.primary);
  FlippedView::setFrame(root_, secondary_, frames.secondary);
}

}  // namespace kiv
