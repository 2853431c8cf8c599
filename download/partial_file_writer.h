#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/http_session.h"
#include "platform/output_file.h"
#include "platform/queue.h"

namespace kiv {

// Writes the partial file on a serial queue of its own, so that the main thread never waits on
// the disk while a package downloads. Jobs run in the order given. After the first failure the
// remaining jobs skip the file, and closing reports that failure. Chunks waiting here still
// count against their transfer's data in flight, which keeps memory bounded. Every member runs
// on the main thread; the callbacks arrive there, never after the writer is gone.
class PartialFileWriter {
 public:
  using Done = std::function<void(std::exception_ptr failure)>;

  // Takes over the open file. failed is called once, at the first failure of a write or
  // truncation.
  PartialFileWriter(platform::OutputFile file, Done failed);
  // Waits for the jobs already given: at most the chunks in flight and one flush.
  ~PartialFileWriter();
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;

  // Empties the file.
  void truncate();
  // Appends the chunk's bytes.
  void write(platform::HttpChunk chunk);
  // Flushes the file to the disk and closes it; done receives the first failure, or null.
  void close(Done done);
  // Like close, then renames the file from source to destination, never replacing an item
  // there; done receives the first failure, or null.
  void complete(std::filesystem::path source, std::filesystem::path destination, Done done);

 private:
  // Writer queue: runs one step on the file unless an earlier one failed; true when this step
  // failed.
  bool perform(const std::function<void()>& step);
  // Writer queue: calls done on the main queue while the writer still exists.
  void reply(const Done& done, std::exception_ptr failure);

  platform::OutputFile file_;   // writer queue only
  std::exception_ptr failure_;  // writer queue only
  const Done failed_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::SerialQueue queue_{"file-writer"};  // last: stopped first
};

}  // namespace kiv
