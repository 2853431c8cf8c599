#include "download/package_download.h"

#include <string>

#include "checks/free_space.h"
#include "config/installer_failure.h"
#include "download/download_failures.h"
#include "download/response_check.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/check.h"
#include "platform/files/disk_space.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/tasks/queue.h"

namespace kiv {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kResourceTimeout = std::chrono::seconds(3600);
constexpr auto kRequestTimeoutOfGet = std::chrono::seconds(60);

std::exception_ptr failure(std::string_view key) {
  return std::make_exception_ptr(InstallerFailure::fromKey(key));
}

std::exception_ptr interrupted(std::string_view key) {
  return std::make_exception_ptr(InterruptedDownload(L(key), InstallerFailureReason::general));
}

bool isServerError(const net::HttpResponse& response) {
  return response.statusCode >= 500 && response.statusCode <= 599;
}

// A disk that filled up while the partial file was written is said as such, with what is still
// to be stored and what is free when the file system tells; any other failure stays as it is.
std::exception_ptr diskFullAsSuch(std::exception_ptr error, const std::filesystem::path& partial,
                                  int64_t size) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& system) {
    const int code = system.code().value();
    if (system.code().category() != std::generic_category() &&
        system.code().category() != std::system_category())
      return error;
    if (code != ENOSPC && code != EDQUOT) return error;
  } catch (...) {  // not a system error: passed on as it is
    return error;
  }
  std::error_code unknown;
  const uintmax_t held = std::filesystem::file_size(partial, unknown);
  try {
    if (unknown) throw std::system_error(unknown);
    const uint64_t available = platform::fileSystemSpace(partial.parent_path()).available;
    const uint64_t needed = static_cast<uint64_t>(size) - std::min<uint64_t>(held, size);
    return std::make_exception_ptr(
        InstallerFailure(L("diskSpace", {formattedSize(needed), formattedSize(available)}),
                         InstallerFailureReason::general));
  } catch (const std::system_error&) {  // the sizes are unknown: the text without them
    return failure("diskFull");
  }
}

using State = PackageDownload::State;

// A start with a transfer always ends through closing: the writer has the file until then.
bool isLegal(State from, State to) {
  switch (from) {
    case State::idle:
      return to == State::requesting;
    case State::requesting:
    case State::receiving:
      return to != State::requesting && to != from && to != State::idle;
    case State::refusing:
      return to == State::pausing || to == State::closing;
    case State::pausing:
      return to == State::closing;
    case State::closing:
      return to == State::idle;
  }
  return false;
}

}  // namespace

void PackageDownload::setState(State next) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  KIV_CHECK(isLegal(state_, next), "illegal package download state change");
  state_ = next;
}

PackageDownload::PackageDownload(InstallConfiguration configuration, std::filesystem::path cache,
                                 SessionConfigurationFactory sessionConfiguration)
    : configuration_(std::move(configuration)),
      cache_(std::move(cache)),
      sessionConfiguration_(std::move(sessionConfiguration)) {}

PackageDownload::~PackageDownload() {
  if (session_) session_->invalidateAndCancel();
}

std::filesystem::path PackageDownload::partialFile() const {
  return cache_ / (configuration_.sha256() + ".partial");
}

std::filesystem::path PackageDownload::packageFile() const {
  return cache_ / (configuration_.sha256() + ".dmg");
}

void PackageDownload::start(Progress progress, Completion completion) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (state_ != State::idle) return;
  progress_ = std::move(progress);
  completion_ = std::move(completion);
  responseError_ = nullptr;
  try {
    configuration_.validate();
  } catch (...) {  // an expected failure: the completion reports it
    finish(std::current_exception());
    return;
  }
  if (platform::itemExists(packageFile())) {
    finish(packageFile());
    return;
  }
  prepare();
}

void PackageDownload::prepare() {
  const std::filesystem::path partial = partialFile();
  // Existence of the item itself: a link in its place is refused below, never written through.
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(partial, ignored))) {
    try {
      platform::OutputFile::createExclusively(partial, 0600);
    } catch (const std::system_error&) {
      finish(failure("diskPermission"));
      return;
    }
  }
  if (!platform::isFreeOfSymlinksBelow(partial, platform::homeDirectory())) {
    finish(failure("invalidPath"));
    return;
  }
  // Opening, measuring and the rare reset or completion of a leftover file happen here, before
  // any transfer; once the request is out, the writer alone touches the file.
  std::optional<platform::OutputFile> file;
  try {
    file.emplace(partial);
    received_ = file->seekToEnd();
    if (received_ > configuration_.sizeBytes()) {
      file->truncate(0);
      received_ = 0;
    }
  } catch (...) {  // an expected failure: the completion reports it
    finish(std::current_exception());
    return;
  }
  if (received_ == configuration_.sizeBytes()) {
    try {
      file->synchronize();
      file->close();
      platform::renameExclusively(partial, packageFile());
    } catch (...) {  // an expected failure: the completion reports it
      finish(std::current_exception());
      return;
    }
    finish(packageFile());
    return;
  }
  // A full disk is refused before the request, not found part way through the body.
  try {
    requireFreeSpace(cache_, static_cast<uint64_t>(configuration_.sizeBytes() - received_));
  } catch (...) {  // the refusal, or the failure to measure, is the start's result
    finish(std::current_exception());
    return;
  }

  // A failure here (out of memory, no thread for the transfer) ends the start like any other.
  try {
    net::HttpSessionConfiguration sessionConfiguration = sessionConfiguration_();
    // A shorter idle time-out of the session's own (a test's) is kept.
    sessionConfiguration.timeoutIntervalForRequest = std::min<std::chrono::milliseconds>(
        sessionConfiguration.timeoutIntervalForRequest, kRequestTimeout);
    sessionConfiguration.timeoutIntervalForResource = kResourceTimeout;
    session_ =
        net::HttpSession::create(std::move(sessionConfiguration), this, platform::mainQueue());
    net::HttpRequest request;
    request.url = configuration_.installerURL();
    request.timeout = kRequestTimeoutOfGet;
    request.setValue("identity", "Accept-Encoding");
    if (received_ >= 1) request.setValue("bytes=" + std::to_string(received_) + "-", "Range");
    if (!configuration_.downloadToken().empty())
      request.setValue(configuration_.downloadToken(), "X-Kiv-Internal-Token");
    task_ = session_->dataTask(std::move(request));
    writer_ = std::make_unique<PartialFileWriter>(
        std::move(*file), [this](std::exception_ptr failure) { writeFailed(std::move(failure)); });
    setState(State::requesting);
    task_->resume();
  } catch (...) {  // an expected failure: the completion reports it
    finish(std::current_exception());
  }
}

void PackageDownload::pause() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // Once closing, the transfer is over and the start ends as it was going to.
  if (state_ == State::idle || state_ == State::pausing || state_ == State::closing) return;
  setState(State::pausing);
  task_->cancel();
}

void PackageDownload::discard() const {
  std::error_code ignored;
  std::filesystem::remove(packageFile(), ignored);
  std::filesystem::remove(partialFile(), ignored);
}

void PackageDownload::willPerformRedirection(net::HttpSession& session, net::HttpTask&,
                                             const net::HttpResponse&) {
  if (&session != session_.get() || state_ != State::requesting) return;
  // The response that follows is refused with this failure.
  responseError_ = failure("invalidPackage");
  setState(State::refusing);
}

void PackageDownload::refuse(std::exception_ptr failure) {
  responseError_ = std::move(failure);
  setState(State::refusing);
  task_->cancel();
}

bool PackageDownload::refuseResponse(std::exception_ptr failure) {
  responseError_ = std::move(failure);
  setState(State::refusing);
  return false;
}

bool PackageDownload::didReceiveResponse(net::HttpSession& session, net::HttpTask&,
                                         const net::HttpResponse& response) {
  if (&session != session_.get()) return false;
  // A pause must never let a 200 empty the partial file.
  if (state_ != State::requesting) return false;
  const ResponseVerdict verdict =
      checkResponse(response, configuration_.installerURL(), received_, configuration_.sizeBytes());
  if (verdict == ResponseVerdict::invalidPackage) return refuseResponse(failure("invalidPackage"));
  if (verdict == ResponseVerdict::recovery)
    return refuseResponse(isServerError(response) ? interrupted("recovery") : failure("recovery"));
  // The partial file is emptied only once the response passed.
  const bool wholeFile = verdict == ResponseVerdict::wholeFile;
  if (wholeFile) {
    writer_->truncate();
    received_ = 0;
  }
  setState(State::receiving);
  return true;
}

void PackageDownload::didReceiveData(net::HttpSession& session, net::HttpTask&,
                                     net::HttpChunk chunk) {
  if (&session != session_.get() || state_ != State::receiving) return;
  const auto length = static_cast<int64_t>(chunk.size());
  if (received_ + length > configuration_.sizeBytes()) {
    refuse(failure("invalidPackage"));
    return;
  }
  writer_->write(std::move(chunk));
  received_ += length;
  if (progress_)
    progress_(static_cast<double>(received_) / static_cast<double>(configuration_.sizeBytes()));
}

void PackageDownload::didComplete(net::HttpSession& session, net::HttpTask&,
                                  const std::optional<net::HttpError>& error) {
  if (&session != session_.get() || state_ == State::idle) return;
  if (state_ == State::pausing) {
    finish(std::make_exception_ptr(PausedDownload(L("paused"), InstallerFailureReason::general)));
  } else if (state_ == State::refusing) {
    finish(responseError_);
  } else if (error && error->code == net::HttpError::Code::malformedResponse) {
    // A header that breaks HTTP, such as a Content-Length that is no number, is a bad response.
    finish(failure("invalidPackage"));
  } else if (!error && received_ == configuration_.sizeBytes()) {
    completeFile();
  } else {
    finish(interrupted("network"));
  }
}

void PackageDownload::writeFailed(std::exception_ptr failure) {
  // In any later state the transfer is already ending; closing reports the failure as well.
  if (state_ == State::requesting || state_ == State::receiving)
    refuse(diskFullAsSuch(std::move(failure), partialFile(), configuration_.sizeBytes()));
}

void PackageDownload::endTransfer() {
  task_.reset();
  if (session_) {
    session_->finishTasksAndInvalidate();
    session_.reset();
  }
}

void PackageDownload::finish(DownloadResult result) {
  endTransfer();
  if (!writer_) {
    deliver(std::move(result));
    return;
  }
  setState(State::closing);
  // A failed start keeps its partial file; errors while closing it change nothing.
  writer_->close([this, result = std::move(result)](std::exception_ptr) mutable {
    writer_.reset();
    deliver(std::move(result));
  });
}

void PackageDownload::completeFile() {
  endTransfer();
  setState(State::closing);
  writer_->complete(partialFile(), packageFile(), [this](std::exception_ptr failure) {
    writer_.reset();
    if (failure)
      deliver(diskFullAsSuch(std::move(failure), partialFile(), configuration_.sizeBytes()));
    else
      deliver(packageFile());
  });
}

void PackageDownload::deliver(DownloadResult result) {
  if (state_ != State::idle) setState(State::idle);
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(std::move(result));
}

}  // namespace kiv
