#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "net/http_session.h"
#include "platform/files/output_file.h"
#include "platform/tasks/owner_token.h"
#include "platform/tasks/sequenced_queue.h"

namespace kiv {

// Writes the partial file on a sequence of its own (on the user-initiated pool), so that the main
// thread never waits on the disk while a package downloads. Jobs run in the order given. After the
// first failure the remaining jobs skip the file, and closing reports that failure. Chunks waiting
// here still count against their transfer's data in flight, which keeps memory bounded. Every
// member runs on the main thread; the callbacks arrive there, never after the writer is gone.
class PartialFileWriter {
 public:
  using Done = std::function<void(std::exception_ptr failure)>;

  // Takes over the open file. failed is called once, at the first failure of a write or
  // truncation.
  PartialFileWriter(platform::OutputFile file, Done failed);
  // Runs the jobs already given (at most the chunks in flight and one flush), so what was
  // written reaches the disk and the file is closed; their callbacks never come.
  ~PartialFileWriter();
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;

  // Empties the file.
  void truncate();
  // Appends the chunk's bytes.
  void write(net::HttpChunk chunk);
  // Flushes the file to the disk and closes it; done receives the first failure, or null.
  void close(Done done);
  // Like close, then renames the file from source to destination, never replacing an item
  // there; done receives the first failure, or null.
  void complete(std::filesystem::path source, std::filesystem::path destination, Done done);

 private:
  // Writer sequence: runs one step on the file unless an earlier one failed; true when this
  // step failed.
  bool perform(const std::function<void()>& step);
  // Writer sequence: calls done on the main queue while the writer still exists.
  void reply(const Done& done, std::exception_ptr failure);

  platform::OutputFile file_;   // writer sequence only
  std::exception_ptr failure_;  // writer sequence only
  const Done failed_;
  const platform::OwnerToken owner_;  // main queue
  const std::shared_ptr<platform::SequencedQueue> sequence_ = platform::SequencedQueue::create();
};

}  // namespace kiv
