/*
 * Names each installation flow state for messages, and holds the table of steps the flow may take.
 * checkedTransition tests a step against that table and stops the process with both state names
 * when the step is not allowed.
 */
#include "ui/flow_state.h"

#include <string>

#include "platform/check.h"

namespace kiv {

std::string_view name(FlowState state) {
  switch (state) {
    case FlowState::welcome:
      return "welcome";
    case FlowState::downloading:
      return "downloading";
    case FlowState::waitingForNetwork:
      return "waitingForNetwork";
    case FlowState::installing:
      return "installing";
    case FlowState::failed:
      return "failed";
    case FlowState::paused:
      return "paused";
    case FlowState::applicationRunning:
      return "applicationRunning";
    case FlowState::quitting:
      return "quitting";
    case FlowState::installed:
      return "installed";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

bool isLegalTransition(FlowState from, FlowState to) {
  using S = FlowState;
  switch (from) {
    case S::welcome:
    case S::failed:
    case S::paused:
      // A press downloads, or the installed copy refuses the installation before any download.
      return to == S::downloading || to == S::failed;
    case S::downloading:
      return to == S::installing || to == S::failed || to == S::paused ||
             to == S::waitingForNetwork;
    case S::waitingForNetwork:
      // Bytes flow again, or a new attempt finds the package complete, or it fails for good.
      return to == S::downloading || to == S::installing || to == S::failed || to == S::paused;
    case S::installing:
      return to == S::installed || to == S::applicationRunning || to == S::failed;
    case S::applicationRunning:
      // A running copy either gets asked to quit or sends the flow back to the Welcome screen.
      return to == S::quitting || to == S::welcome;
    case S::quitting:
      // From quitting, the flow goes on to installing or back to applicationRunning.
      return to == S::installing || to == S::applicationRunning;
    case S::installed:
      // installed is final: no step leaves it.
      return false;
  }
  return false;
}

// For example, checkedTransition(downloading, installed) stops the process, because downloading
// reaches only installing, failed, paused and waitingForNetwork.
FlowState checkedTransition(FlowState from, FlowState next) {
  KIV_CHECK(isLegalTransition(from, next),
            ("installer flow: illegal state change from " + std::string(name(from)) + " to " +
             std::string(name(next)))
                .c_str());
  return next;
}

}  // namespace kiv
