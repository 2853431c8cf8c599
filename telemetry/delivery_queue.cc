#include "telemetry/delivery_queue.h"

#include <thread>

namespace kiv {

DeliveryQueue& DeliveryQueue::shared() {
  // Never destroyed: completions may still post while the process ends.
  static auto* queue = new DeliveryQueue();
  return *queue;
}

void DeliveryQueue::async(std::function<void()> job) {
  std::thread(std::move(job)).detach();
}

}  // namespace kiv
