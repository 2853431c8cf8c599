#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "config/install_configuration.h"
#include "download/partial_file_writer.h"
#include "net/http_session.h"

namespace kiv {

// The package file, or the error that ended a start.
using DownloadResult = std::variant<std::filesystem::path, std::exception_ptr>;

// Resumable, strictly checked HTTPS download of the disk image into the cache. Every member and
// callback runs on the main thread, except discard(), which touches only the files. The partial
// file is written, flushed and renamed by a writer on a queue of its own; a start ends only once
// the writer is done with the file.
class PackageDownload final : private net::HttpSessionDelegate {
 public:
  using SessionConfigurationFactory = std::function<net::HttpSessionConfiguration()>;
  using Progress = std::function<void(double fraction)>;
  using Completion = std::function<void(DownloadResult result)>;

  PackageDownload(
      InstallConfiguration configuration, std::filesystem::path cache,
      SessionConfigurationFactory sessionConfiguration = net::HttpSessionConfiguration::ephemeral);
  ~PackageDownload() override;
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  // Begins or resumes; every outcome arrives once through completion, sometimes before start
  // returns. While a transfer runs, does nothing and never calls the new callbacks.
  void start(Progress progress, Completion completion);
  // Stops a running transfer, keeping the partial file; the completion receives "paused".
  void pause();
  // Deletes the package and partial files, ignoring errors; any thread.
  void discard() const;

  std::filesystem::path partialFile() const;
  std::filesystem::path packageFile() const;

  // Where the current start stands; setState() is the only place that changes it.
  enum class State {
    idle,        // no transfer runs; start() begins one
    requesting,  // the request is out, no response accepted yet
    receiving,   // the response passed; chunks go to the partial file
    pausing,     // pause() cancelled the transfer; its completion ends the start as "paused"
    refusing,    // a response or chunk failed; its completion ends the start with that failure
    closing,     // the transfer is over; the writer flushes (and renames) the file, then the
                 // completion is called
  };
  State state() const { return state_; }

 private:
  // Checks that the step is one the download can take; main thread.
  void setState(State next);
  void willPerformRedirection(net::HttpSession& session, net::HttpTask& task,
                              const net::HttpResponse& response) override;
  bool didReceiveResponse(net::HttpSession& session, net::HttpTask& task,
                          const net::HttpResponse& response) override;
  void didReceiveData(net::HttpSession& session, net::HttpTask& task,
                      net::HttpChunk chunk) override;
  void didComplete(net::HttpSession& session, net::HttpTask& task,
                   const std::optional<net::HttpError>& error) override;

  // Opens the partial file and sends the request; failures end in finish().
  void prepare();
  // Records the failure of a response or chunk and cancels the transfer.
  void refuse(std::exception_ptr failure);
  // Records the failure of a response that is then refused; returns false for didReceiveResponse.
  bool refuseResponse(std::exception_ptr failure);
  // A write of the partial file failed; the transfer ends with that failure.
  void writeFailed(std::exception_ptr failure);
  // Drops the task and lets the session finish and go.
  void endTransfer();
  // Ends the current start: drops the session, closes the file, then calls the completion.
  void finish(DownloadResult result);
  // The partial file is complete: flush, close and rename it to the package file, then finish.
  void completeFile();
  // Calls the completion once; the start is over.
  void deliver(DownloadResult result);

  const InstallConfiguration configuration_;
  const std::filesystem::path cache_;
  const SessionConfigurationFactory sessionConfiguration_;
  std::shared_ptr<net::HttpTask> task_;
  std::shared_ptr<net::HttpSession> session_;
  std::unique_ptr<PartialFileWriter> writer_;  // while a start has the partial file open
  int64_t received_ = 0;
  Completion completion_;
  Progress progress_;
  State state_ = State::idle;
  std::exception_ptr responseError_;  // set in the refusing state
};

}  // namespace kiv
