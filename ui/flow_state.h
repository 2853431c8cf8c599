#pragma once
#include <string_view>

namespace kiv {

// Where the installation flow stands; the window's only record of it.
enum class FlowState {
  welcome,             // nothing runs; the Welcome screen
  downloading,         // the package download runs; the Working screen with the bar
  waitingForNetwork,   // the network dropped or stalled the download, which tries again by
                       // itself; the Working screen with the bar where it stopped
  installing,          // verification and installation run; the Working screen, indeterminate
  failed,              // the last attempt failed; the Failure screen
  paused,              // the user paused the download; the Failure screen, headed as paused
  applicationRunning,  // a running copy must quit first; the Application running screen
  quitting,            // the running copy was asked to quit; the Working screen, indeterminate
  installed,           // the product is installed; the Complete screen
};

std::string_view name(FlowState state);

// Whether the flow may step from one state to the other.
bool isLegalTransition(FlowState from, FlowState to);

// Answers next when the step is legal; otherwise a bug: stops the process with a message.
FlowState checkedTransition(FlowState from, FlowState next);

}  // namespace kiv
