#include <gtest/gtest.h>

#include "platform/tasks/queue.h"

namespace {

// Stops the network thread and the worker pool once every test has run, as the installer does
// before it returns: no transfer or job may still run while the process tears down.
class BackgroundThreadsEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { kiv::platform::stopBackgroundThreads(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new BackgroundThreadsEnvironment);

}  // namespace
