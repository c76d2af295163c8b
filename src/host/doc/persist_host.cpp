// host/persist_host.cpp — DocumentHost over a document folder, or over a
// document in memory when the folder cannot be opened.
#include "host/doc/persist_host.h"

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

// Other participants' logs grow in the folder: an inotify descriptor on it
// wakes the loop so their changes show up without waiting for input.
class FolderDocumentHost final : public DocumentHost {
 public:
  explicit FolderDocumentHost(Handle handle) : handle_(std::move(handle)) {
    notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd_ >= 0 &&
        inotify_add_watch(notify_fd_, handle_.folder().c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(notify_fd_);
      notify_fd_ = -1;
    }
  }
  ~FolderDocumentHost() override {
    if (notify_fd_ >= 0) ::close(notify_fd_);
  }
  FolderDocumentHost(const FolderDocumentHost&) = delete;
  FolderDocumentHost& operator=(const FolderDocumentHost&) = delete;

  doc::Document& document() override { return handle_.document(); }
  void commit() override { handle_.commit(); }
  bool sync() override {
    drain();
    return handle_.sync();
  }
  [[nodiscard]] int wake_fd() const override { return notify_fd_; }
  std::string to_json() override { return doc::to_json(handle_.document()); }
  void flush() override { handle_.flush(); }

 private:
  // Reads the pending notifications so the descriptor stops being readable;
  // sync() then looks at the logs themselves.
  void drain() {
    if (notify_fd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    while (::read(notify_fd_, buffer, sizeof buffer) > 0) {
    }
  }

  Handle handle_;
  int notify_fd_ = -1;
};

class MemoryDocumentHost final : public DocumentHost {
 public:
  doc::Document& document() override { return document_; }
  void commit() override { (void)document_.commit(); }
  bool sync() override { return false; }
  std::string to_json() override { return doc::to_json(document_); }

 private:
  doc::Document document_;
};

}  // namespace

std::unique_ptr<DocumentHost> open_host(std::string_view application_id) {
  Options options;
  options.log = log_line;
  auto handle = open(application_id, options);
  if (!handle) {
    log_line("the shared document folder could not be opened (" + handle.error() +
             "); changes stay in memory for this run");
    return std::make_unique<MemoryDocumentHost>();
  }
  return std::make_unique<FolderDocumentHost>(std::move(*handle));
}

}  // namespace vumo_ui::persist
