#include "ui/flow_state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace kiv {
namespace {

using S = FlowState;

// Every step the flow takes, with what takes it; any other pair is a bug.
const std::set<std::pair<S, S>> kLegal = {
    {S::welcome, S::downloading},            // Install pressed
    {S::welcome, S::failed},                 // Install pressed, a newer copy is installed
    {S::failed, S::downloading},             // Retry or Resume pressed
    {S::failed, S::failed},                  // Retry pressed, a newer copy is installed
    {S::downloading, S::installing},         // the download succeeded
    {S::downloading, S::failed},             // the download failed or was paused
    {S::installing, S::installed},           // the installation succeeded
    {S::installing, S::applicationRunning},  // a running copy must quit first
    {S::installing, S::failed},              // verification or installation failed
    {S::applicationRunning, S::quitting},    // Quit and continue
    {S::applicationRunning, S::welcome},     // Cancel
    {S::quitting, S::installing},            // the copy quit
    {S::quitting, S::applicationRunning},    // the copy did not quit
};

TEST(FlowState, OnlyTheFlowsStepsAreLegal) {
  const S all[] = {S::welcome,  S::downloading, S::installing, S::failed, S::applicationRunning,
                   S::quitting, S::installed};
  for (S from : all)
    for (S to : all)
      EXPECT_EQ(isLegalTransition(from, to), kLegal.contains({from, to}))
          << name(from) << " -> " << name(to);
}

TEST(FlowStateDeathTest, AnIllegalStepStopsTheProcessWithAMessage) {
  EXPECT_EQ(checkedTransition(S::welcome, S::downloading), S::downloading);
  EXPECT_DEATH(checkedTransition(S::installed, S::welcome),
               "illegal state change from installed to welcome");
  EXPECT_DEATH(checkedTransition(S::downloading, S::downloading),
               "illegal state change from downloading to downloading");
}

}  // namespace
}  // namespace kiv
