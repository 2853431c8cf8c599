#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/bundle.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"
#include "ui/window_layout.h"

namespace kiv {

// The installer window's look: a borderless 800 × 600 card with the brand header, the close
// button and the controls the flow drives; it grows downward when the desktop's text size or a
// long translation needs more room, and follows the desktop's contrast setting. It decides
// nothing; the actions go to its owner. Main thread only.
//
// What a screen reader hears: every button is described by the heading and the detail. A new
// screen, once it has stayed a moment, is announced by the focus moving to its first button,
// which the reader speaks with that description; when the reader is on that button already, it
// speaks the button's new description. A detail that changes within a screen (download
// progress) reaches the reader's button at most once per announcement interval, the latest one
// last, so that the reader speaks progress at that pace; that button's description is never
// older than the interval, the others' never old at all. No button holds the focus while a
// screen changes, so the reader never hears the buttons in between.
class InstallerView {
 public:
  struct Actions {
    std::function<void()> primary;      // the primary button, or Return off the other buttons
    std::function<void()> secondary;    // the secondary button
    std::function<void()> close;        // the "×" button, Escape or the close shortcut
    std::function<bool()> shouldClose;  // the platform asks whether the window may close
    std::function<void()> willClose;    // the window is closing
  };

  // Builds the window and its controls; the logo and document icons come from the bundle.
  InstallerView(const std::string& title, const platform::Bundle& resources);
  ~InstallerView();
  InstallerView(const InstallerView&) = delete;
  InstallerView& operator=(const InstallerView&) = delete;

  void setActions(Actions actions) { actions_ = std::move(actions); }
  // The least time between two announcements of a detail that changed within a screen.
  void setAnnouncementInterval(unsigned milliseconds) { announcementInterval_ = milliseconds; }

  // Shows the window in front, centred on its monitor, with the keyboard focus on the screen's
  // first button. For a screen reader the window becomes active, and the focus comes, a moment
  // after it appears, once the reader can read it: the first things it hears are the window and
  // that button.
  void present(bool forAScreenReader = false);
  // Closes the window as the platform's close would: asks shouldClose, then willClose.
  void close();
  // Takes the window off the screen at once, without asking anyone.
  void orderOut();

  void setHeading(const std::string& text);
  void setDetail(const std::string& text);
  void setPrimaryTitle(const std::string& title);
  void showPrimary(bool shown);
  void setSecondaryTitle(const std::string& title);
  void showSecondary(bool shown);
  void enableSecondary(bool enabled);
  void showProgress(bool shown);
  // Indeterminate with the sweep running, or determinate, still, at value.
  void setProgressIndeterminate();
  void setProgressDeterminate(double value);
  void setProgressValue(double value);
  void stopProgressAnimation();
  void redrawArtwork();
  // Moves the controls to the screen's frames.
  void place(WindowLayout::Screen screen);
  // After a screen change: once the screen has stayed a moment, the focus goes to the primary
  // button, else the secondary, else "×", which announces the screen (see above).
  void focusScreen();
  // Applies the desktop's look again (its text size, contrast or compositing changed): style
  // sheet, brand header, drawings.
  void applyLook();
  // Notes a key that presses buttons going down; true when it is down already (an auto-repeat,
  // to be swallowed).
  bool keyWentDown(unsigned keyval, unsigned keycode);

  // What the controls show, for tests and accessibility checks.
  GtkWindow* window() const { return GTK_WINDOW(window_); }
  KivFlippedView* root() const { return root_; }
  std::string heading() const;
  std::string detail() const;
  std::string slogan() const;
  GtkWidget* headingLabel() const { return heading_; }
  GtkWidget* detailLabel() const { return detail_; }
  GtkWidget* productName() const { return productName_; }
  GtkWidget* sloganLabel() const { return slogan_; }
  KivAccentButton* primary() const { return primary_; }
  // The titles as the screen gives them (one may wait a moment to be shown: holdsTitle()).
  std::string primaryTitle() const;
  GtkWidget* secondary() const { return secondary_; }
  std::string secondaryTitle() const;
  GtkWidget* closeButton() const { return close_; }
  GtkWidget* logo() const { return logo_; }
  KivInstallerProgress* progress() const { return progress_; }
  GtkWidget* artwork() const { return artwork_; }

 private:
  void buildWindow(const std::string& title);
  void buildHeader(const platform::Bundle& resources);
  void addControls(const platform::Bundle& resources);
  void wireInput();
  // The screen as the buttons' description gives it: heading and detail.
  std::string screenDescription() const;
  // Describes every button but the reader's by the heading and the detail as they are now.
  void describeButtons();
  // Moves the focus to the screen's first button, or tells it the screen (see above).
  void announceScreen();
  // The button is about to be hidden or disabled.
  void leaving(GtkWidget* button);
  // Whether the heading and detail wait a moment: a screen was announced a moment ago.
  bool holdsText();
  // Keeps the title for announceScreen() when the button is the reader's and the screen changes.
  bool holdsTitle(GtkWidget* button, const std::string& title);
  void applyTitles();
  // Gives the reader's button a new description, which the reader speaks.
  void tell(GtkWidget* button, const std::string& description);
  // Brings the reader's button's description up to date within the announcement interval.
  void announceDetailChange();

  GtkWidget* window_ = nullptr;
  KivFlippedView* root_ = nullptr;
  GtkWidget* logo_ = nullptr;
  GtkWidget* productName_ = nullptr;
  GtkWidget* slogan_ = nullptr;
  GtkWidget* close_ = nullptr;
  GtkWidget* artwork_ = nullptr;
  GtkWidget* heading_ = nullptr;
  GtkWidget* detail_ = nullptr;
  KivAccentButton* primary_ = nullptr;
  GtkWidget* secondary_ = nullptr;
  KivInstallerProgress* progress_ = nullptr;
  Actions actions_;
  bool closing_ = false;
  bool focusReady_ = false;  // the first focus has been given (see present())
  unsigned firstFocus_ = 0;  // GLib source id of the pending first focus, 0 when none
  unsigned announcementInterval_ = 10000;
  unsigned announcement_ = 0;  // GLib source id of the pending announcement, 0 when none
  gint64 announced_ = 0;       // when the focused button's description last changed (monotonic)
  std::string spoken_;         // the focused button's description as last announced
  GtkWidget* lastFocused_ = nullptr;  // the last button that had the focus: the reader's place
  std::set<GtkWidget*> focused_;      // the buttons that have had the focus
  std::map<GtkWidget*, std::string> pendingTitles_;  // see holdsTitle()
  std::optional<std::string> pendingHeading_;        // see holdsText()
  std::optional<std::string> pendingDetail_;
  unsigned textsHeld_ = 0;       // GLib source id of the held texts' showing, 0 when none
  gint64 screenAnnounced_ = 0;   // when the focus last moved to announce a screen (monotonic)
  unsigned screenSettles_ = 0;   // GLib source id of the pending screen announcement, 0 when none
  std::set<unsigned> keysDown_;  // hardware key codes pressed and not yet released
};

}  // namespace kiv
