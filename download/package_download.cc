#include "download/package_download.h"

#include <cassert>
#include <charconv>
#include <string>

#include "config/installer_failure.h"
#include "platform/file_operations.h"
#include "platform/paths.h"
#include "platform/queue.h"

namespace kiv {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kResourceTimeout = std::chrono::seconds(3600);
constexpr auto kRequestTimeoutOfGet = std::chrono::seconds(60);

std::exception_ptr failure(std::string_view key) {
  return std::make_exception_ptr(InstallerFailure::fromKey(key));
}

// A signed 64-bit decimal: optional "+" or "-", then ASCII digits only, without overflow.
std::optional<int64_t> parseContentLength(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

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
  assert(platform::isMainThread());
  if (task_) return;
  progress_ = std::move(progress);
  completion_ = std::move(completion);
  pausing_ = false;
  responseError_ = nullptr;
  try {
    configuration_.validate();
  } catch (...) {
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
  if (platform::resolvingSymlinks(partial) != platform::standardized(partial)) {
    finish(failure("invalidPath"));
    return;
  }
  try {
    output_.emplace(partial);
    received_ = output_->seekToEnd();
    if (received_ > configuration_.sizeBytes()) {
      output_->truncate(0);
      received_ = 0;
    }
  } catch (...) {
    finish(std::current_exception());
    return;
  }
  if (received_ == configuration_.sizeBytes()) {
    try {
      completeFile();
    } catch (...) {
      finish(std::current_exception());
    }
    return;
  }

  // A failure here (out of memory, no thread for the transfer) ends the start like any other.
  try {
    platform::HttpSessionConfiguration sessionConfiguration = sessionConfiguration_();
    sessionConfiguration.timeoutIntervalForRequest = kRequestTimeout;
    sessionConfiguration.timeoutIntervalForResource = kResourceTimeout;
    session_ =
        platform::HttpSession::create(std::move(sessionConfiguration), this, platform::mainQueue());
    platform::HttpRequest request;
    request.url = configuration_.installerURL();
    request.timeout = kRequestTimeoutOfGet;
    request.setValue("identity", "Accept-Encoding");
    if (received_ >= 1) request.setValue("bytes=" + std::to_string(received_) + "-", "Range");
    if (!configuration_.downloadToken().empty())
      request.setValue(configuration_.downloadToken(), "X-Kiv-Internal-Token");
    task_ = session_->dataTask(std::move(request));
    task_->resume();
  } catch (...) {
    finish(std::current_exception());
  }
}

void PackageDownload::pause() {
  assert(platform::isMainThread());
  if (!task_ || pausing_) return;
  pausing_ = true;
  task_->cancel();
}

void PackageDownload::discard() const {
  std::error_code ignored;
  std::filesystem::remove(packageFile(), ignored);
  std::filesystem::remove(partialFile(), ignored);
}

void PackageDownload::willPerformRedirection(platform::HttpSession& session, platform::HttpTask&,
                                             const platform::HttpResponse&) {
  if (&session == session_.get()) responseError_ = failure("invalidPackage");
}

void PackageDownload::refuse(std::exception_ptr failure) {
  responseError_ = std::move(failure);
  if (task_) task_->cancel();
}

bool PackageDownload::didReceiveResponse(platform::HttpSession& session, platform::HttpTask&,
                                         const platform::HttpResponse& response) {
  if (&session != session_.get()) return false;
  if (pausing_) return false;  // a pause must never let a 200 empty the partial file
  if (responseError_) {
    responseError_ = failure("invalidPackage");
    return false;
  }
  if (response.url != configuration_.installerURL()) {
    responseError_ = failure("invalidPackage");
    return false;
  }
  if (auto encoding = response.valueForHeaderField("Content-Encoding");
      encoding && *encoding != "identity") {
    responseError_ = failure("invalidPackage");
    return false;
  }
  const int64_t size = configuration_.sizeBytes();
  // A 200 carries the whole file; the partial file is emptied only once the response passed.
  const bool wholeFile = response.statusCode == 200;
  if (response.statusCode == 206) {
    const std::string expected = "bytes " + std::to_string(received_) + "-" +
                                 std::to_string(size - 1) + "/" + std::to_string(size);
    if (response.valueForHeaderField("Content-Range") != expected) {
      responseError_ = failure("recovery");
      return false;
    }
  } else if (!wholeFile) {
    responseError_ = failure("recovery");
    return false;
  }
  const int64_t missing = wholeFile ? size : size - received_;
  if (auto length = response.valueForHeaderField("Content-Length")) {
    auto value = parseContentLength(*length);
    if (!value || *value != missing) {
      responseError_ = failure("invalidPackage");
      return false;
    }
  }
  if (wholeFile) {
    if (output_) {
      try {
        output_->truncate(0);
      } catch (...) {
        responseError_ = std::current_exception();
        return false;
      }
    }
    received_ = 0;
  }
  return true;
}

void PackageDownload::didReceiveData(platform::HttpSession& session, platform::HttpTask&,
                                     std::string_view chunk) {
  if (&session != session_.get() || pausing_ || responseError_) return;
  const auto length = static_cast<int64_t>(chunk.size());
  if (received_ + length > configuration_.sizeBytes()) {
    refuse(failure("invalidPackage"));
    return;
  }
  try {
    output_->write(chunk);
  } catch (...) {
    refuse(std::current_exception());
    return;
  }
  received_ += length;
  if (progress_)
    progress_(static_cast<double>(received_) / static_cast<double>(configuration_.sizeBytes()));
}

void PackageDownload::didComplete(platform::HttpSession& session, platform::HttpTask&,
                                  const std::optional<platform::HttpError>& error) {
  if (&session != session_.get() || !task_) return;
  if (pausing_) {
    finish(failure("paused"));
  } else if (responseError_) {
    finish(responseError_);
  } else if (error && error->code == platform::HttpError::Code::malformedResponse) {
    // A header that breaks HTTP, such as a Content-Length that is no number, is a bad response.
    finish(failure("invalidPackage"));
  } else if (!error && received_ == configuration_.sizeBytes()) {
    try {
      completeFile();
    } catch (...) {
      finish(std::current_exception());
    }
  } else {
    finish(failure("network"));
  }
}

void PackageDownload::finish(DownloadResult result) {
  if (output_) {
    try {
      output_->synchronize();
    } catch (...) {
    }
    try {
      output_->close();
    } catch (...) {
    }
    output_.reset();
  }
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  task_.reset();
  if (session_) {
    session_->finishTasksAndInvalidate();
    session_.reset();
  }
  if (completion) completion(std::move(result));
}

void PackageDownload::completeFile() {
  if (output_) {
    // The handle is gone after this block whatever happens.
    std::optional<platform::OutputFile> output = std::move(output_);
    output_.reset();
    output->synchronize();
    output->close();
  }
  platform::renameExclusively(partialFile(), packageFile());
  finish(packageFile());
}

}  // namespace kiv
