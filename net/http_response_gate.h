#pragma once
// Internal to the HTTP session: the response of one transfer and the queue's answer to it.
#include <atomic>
#include <string_view>

#include "net/http_session.h"

namespace kiv::net {

// Reads the response's header on the network thread; once it is complete, the body waits at
// the gate until the session's queue answers.
class HttpResponseGate {
 public:
  enum class Answer { pending, allowed, refused };

  // Network thread: takes one header line; true when it completed the final response's header
  // (interim 1xx responses are skipped).
  bool readHeaderLine(std::string_view line);
  // Network thread: the response read so far.
  HttpResponse& response() { return response_; }

  // The queue's answer; a completion-form task allows every response on the network thread.
  void answer(bool allow) { answer_.store(allow ? Answer::allowed : Answer::refused); }
  // Any thread.
  Answer answer() const { return answer_.load(); }

 private:
  HttpResponse response_;                        // network thread only
  std::atomic<Answer> answer_{Answer::pending};  // written once, read by both sides
};

}  // namespace kiv::net
