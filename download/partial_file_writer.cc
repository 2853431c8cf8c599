/*
 * Keeps the partial file's disk work off the main queue. Each public member checks that it runs on
 * the main queue and posts one job to sequence_, which runs the jobs in order and is the only
 * place that touches file_ and failure_. perform() runs the file step of a job and keeps the first
 * exception in failure_. Outcomes go back to the main queue through reply(). failed_ serves writes
 * and truncation, while close() and complete() each take their own done.
 */
#include "download/partial_file_writer.h"

#include <utility>

#include "platform/check.h"
#include "platform/files/file_operations.h"

namespace kiv {

PartialFileWriter::PartialFileWriter(platform::OutputFile file, Done failed)
    : file_(std::move(file)), failed_(std::move(failed)) {}

PartialFileWriter::~PartialFileWriter() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  sequence_->shutdown();
}

void PartialFileWriter::truncate() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  sequence_->async([this] {
    if (perform([this] { file_.truncate(0); })) reply(failed_, failure_);
  });
}

void PartialFileWriter::write(net::HttpChunk chunk) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // The chunk is released, and its transfer may go on, once the job is done with it.
  sequence_->async([this, chunk = std::make_shared<net::HttpChunk>(std::move(chunk))] {
    if (perform([&] { file_.write(chunk->bytes()); })) reply(failed_, failure_);
  });
}

void PartialFileWriter::close(Done done) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  sequence_->async([this, done = std::move(done)] {
    // Even after a failure, what was written goes to the disk.
    const std::exception_ptr earlier = std::exchange(failure_, nullptr);
    perform([this] {
      file_.synchronize();
      file_.close();
    });
    // The earlier failure takes precedence over one from the flush or close, so done always gets
    // the first failure.
    if (earlier) failure_ = earlier;
    reply(done, failure_);
  });
}

void PartialFileWriter::complete(std::filesystem::path source, std::filesystem::path destination,
                                 Done done) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  sequence_->async([this, source = std::move(source), destination = std::move(destination),
                    done = std::move(done)] {
    // Here a recorded failure is not cleared first, so after a failed write the flush, close and
    // rename are all skipped and done gets that failure.
    perform([&] {
      file_.synchronize();
      file_.close();
      platform::renameExclusively(source, destination);
    });
    reply(done, failure_);
  });
}

bool PartialFileWriter::perform(const std::function<void()>& step) {
  KIV_CHECK(sequence_->isCurrent(), "runs on the file writer's sequence");
  // A step skipped after an earlier failure returns false, like a success, so only the step that
  // first threw sends the failed_ reply.
  if (failure_) return false;
  try {
    step();
    return false;
  } catch (...) {  // an expected failure (full disk) becomes the writer's value
    failure_ = std::current_exception();
    return true;
  }
}

void PartialFileWriter::reply(const Done& done, std::exception_ptr failure) {
  // failure is captured by value, so jobs that run after this one cannot change what done
  // receives.
  platform::mainQueue().async([reply = owner_.bind(done), failure]() mutable { reply(failure); });
}

}  // namespace kiv
