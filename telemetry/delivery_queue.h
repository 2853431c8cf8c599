#pragma once
#include "platform/queue.h"

namespace kiv {

// The callback queue of telemetry deliveries: every job runs on a fresh thread of its own, so
// each delivery's single completion has its own queue, never the main thread. It lives as long
// as the process, so it outlives every task that posts to it.
class DeliveryQueue final : public platform::Queue {
 public:
  static DeliveryQueue& shared();
  void async(std::function<void()> job) override;

 private:
  DeliveryQueue() = default;
};

}  // namespace kiv
