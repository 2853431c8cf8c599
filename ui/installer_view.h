#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/bundle.h"
#include "ui/card_view.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/installer_progress.h"
#include "ui/controls/text_label.h"
#include "ui/installer_artwork.h"
#include "ui/window_layout.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace kiv {

// The installer window's look: a borderless 800 × 600 card with the brand header, the close
// button and the controls the flow drives. It decides nothing; the actions go to its owner.
// Main thread only.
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

  // Shows the window in front with the keyboard focus, centred on its monitor.
  void present();
  // Closes the window as the platform's close would: asks shouldClose, then willClose.
  void close();
  // Takes the window off the screen at once, without asking anyone.
  void orderOut();

  void setHeading(std::string text) { heading_.setText(std::move(text)); }
  void setDetail(std::string text) { detail_.setText(std::move(text)); }
  void setPrimaryTitle(std::string title) { primary_.setTitle(std::move(title)); }
  void showPrimary(bool shown);
  void setSecondaryTitle(const std::string& title);
  void showSecondary(bool shown);
  void enableSecondary(bool enabled);
  void showProgress(bool shown);
  // Indeterminate with the sweep running, or determinate, still, at value.
  void setProgressIndeterminate();
  void setProgressDeterminate(double value);
  void setProgressValue(double value) { progress_.setDoubleValue(value); }
  void stopProgressAnimation() { progress_.stopAnimation(); }
  void redrawArtwork();
  // Moves the controls to the screen's frames.
  void place(WindowLayout::Screen screen);
  // After a screen change: the focus goes to the primary button, else the secondary, else "×",
  // and each button's accessible description carries the new heading and detail.
  void focusScreen();
  // Notes a key that presses buttons going down; true when it is down already (an auto-repeat,
  // to be swallowed).
  bool keyWentDown(unsigned keyval, unsigned keycode);

  // What the controls show, for tests and accessibility checks.
  GtkWindow* window() const;
  GtkWidget* root() const { return root_.widget(); }
  const TextLabel& heading() const { return heading_; }
  const TextLabel& detail() const { return detail_; }
  const TextLabel& productName() const { return *productName_; }
  const TextLabel& slogan() const { return *slogan_; }
  const AccentButton& primary() const { return primary_; }
  GtkWidget* secondary() const { return secondary_; }
  std::string secondaryTitle() const;
  GtkWidget* closeButton() const { return close_; }
  GtkWidget* logo() const { return logo_; }
  const InstallerProgress& progress() const { return progress_; }
  const InstallerArtwork& artwork() const { return artwork_; }

 private:
  void buildWindow(const std::string& title);
  void buildHeader(const platform::Bundle& resources);
  void addControls();
  void wireInput();
  static void applyStyleSheet();

  GtkWidget* window_ = nullptr;
  CardView root_;
  GtkWidget* logo_ = nullptr;
  std::unique_ptr<TextLabel> productName_;
  std::unique_ptr<TextLabel> slogan_;
  GtkWidget* close_ = nullptr;
  InstallerArtwork artwork_;
  TextLabel heading_;
  TextLabel detail_;
  AccentButton primary_;
  GtkWidget* secondary_ = nullptr;
  InstallerProgress progress_;
  Actions actions_;
  bool closing_ = false;
  std::set<unsigned> keysDown_;  // hardware key codes pressed and not yet released
};

}  // namespace kiv
