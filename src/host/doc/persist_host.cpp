// host/doc/persist_host.cpp — DocumentHost over a document folder, or over a
// document in memory when the folder cannot be opened.
#include "host/doc/persist_host.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/doc/crdt.h"
#include "host/doc/persist.h"

namespace vumo_ui::persist {

namespace {

void log_line(std::string_view line) {
  std::fprintf(stderr, "vumo: %.*s\n", static_cast<int>(line.size()), line.data());
}

// The loop's wake descriptor: an epoll set that becomes readable when the
// folder changes (inotify: other participants' logs grow) or when the
// writer thread reports that saving failed or works again (an eventfd).
class WakeSet {
 public:
  WakeSet() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    status_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    add(status_fd_);
  }
  ~WakeSet() {
    for (int fd : {notify_fd_, status_fd_, epoll_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  WakeSet(const WakeSet&) = delete;
  WakeSet& operator=(const WakeSet&) = delete;

  void watch_folder(const std::string& folder) {
    notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd_ >= 0 &&
        inotify_add_watch(notify_fd_, folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(notify_fd_);
      notify_fd_ = -1;
    }
    add(notify_fd_);
  }
  // Any thread.
  void signal_status() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(status_fd_, &one, sizeof one);
  }
  // Reads the pending notifications so the set stops being readable.
  void drain() const {
    alignas(inotify_event) char buffer[4096];
    if (notify_fd_ >= 0) {
      while (::read(notify_fd_, buffer, sizeof buffer) > 0) {
      }
    }
    if (status_fd_ >= 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = ::read(status_fd_, &value, sizeof value);
    }
  }
  [[nodiscard]] int fd() const { return epoll_fd_; }

 private:
  void add(int fd) {
    if (epoll_fd_ < 0 || fd < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  }

  int epoll_fd_ = -1;
  int notify_fd_ = -1;
  int status_fd_ = -1;
};

class FolderDocumentHost final : public DocumentHost {
 public:
  FolderDocumentHost(Handle handle, std::shared_ptr<WakeSet> wake)
      : handle_(std::move(handle)), wake_(std::move(wake)) {
    wake_->watch_folder(handle_.folder().string());
  }
  FolderDocumentHost(const FolderDocumentHost&) = delete;
  FolderDocumentHost& operator=(const FolderDocumentHost&) = delete;

  doc::Document& document() override { return handle_.document(); }
  void commit() override { handle_.commit(); }
  bool sync() override {
    wake_->drain();
    return handle_.sync();
  }
  [[nodiscard]] int wake_fd() const override { return wake_->fd(); }
  std::string to_json() override { return doc::to_json(handle_.document()); }
  void flush() override { handle_.flush(); }
  [[nodiscard]] std::optional<std::string> notice() const override { return handle_.status(); }

 private:
  Handle handle_;
  std::shared_ptr<WakeSet> wake_;
};

class MemoryDocumentHost final : public DocumentHost {
 public:
  explicit MemoryDocumentHost(std::string reason) : notice_(std::move(reason)) {}
  doc::Document& document() override { return document_; }
  void commit() override { (void)document_.commit(); }
  bool sync() override { return false; }
  std::string to_json() override { return doc::to_json(document_); }
  [[nodiscard]] std::optional<std::string> notice() const override { return notice_; }

 private:
  doc::Document document_;
  std::string notice_;
};

}  // namespace

std::unique_ptr<DocumentHost> open_host(std::string_view application_id) {
  // The writer thread may report before the host exists and after the loop
  // is gone: it holds the wake set, not the host.
  auto wake = std::make_shared<WakeSet>();
  Options options;
  options.log = log_line;
  options.on_status = [wake] { wake->signal_status(); };
  auto handle = open(application_id, options);
  if (!handle) {
    log_line("the shared document folder could not be opened (" + handle.error() +
             "); changes stay in memory for this run");
    return std::make_unique<MemoryDocumentHost>(
        "Changes are not being saved: the shared document folder could not be opened (" +
        handle.error() + ")");
  }
  return std::make_unique<FolderDocumentHost>(std::move(*handle), std::move(wake));
}

}  // namespace vumo_ui::persist
