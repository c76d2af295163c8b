// host/persist_host.cpp — DocumentHost over a document folder, or over a
// document in memory when the folder cannot be opened.
#include "host/persist_host.h"

#include <cstdio>
#include <string>

#include "host/doc.h"
#include "host/persist.h"

namespace vumo_ui::persist {

namespace {

// Prints with "%.*s" and an explicit length because a string_view need not end in a null byte.
void log_line(std::string_view line) {
  std::fprintf(stderr, "vumo: %.*s\n", static_cast<int>(line.size()), line.data());
}

class FolderDocumentHost final : public DocumentHost {
 public:
  explicit FolderDocumentHost(Handle handle) : handle_(std::move(handle)) {}
  doc::Document& document() override { return handle_.document(); }
  void commit() override { handle_.commit(); }
  bool sync() override { return handle_.sync(); }
  std::string to_json() override { return doc::to_json(handle_.document()); }
  void flush() override { handle_.flush(); }

 private:
  Handle handle_;
};

// The fallback host: the document lives only in this object. sync() always reports false, and
// commit() drops whatever the document's commit returns.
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

// Always returns a host. When the folder cannot be opened, the error text is logged and the run
// continues on an in-memory document, so later edits are not saved to the folder.
std::unique_ptr<DocumentHost> open_host(std::string_view application_id) {
  Options options;
  // The folder layer reports through the same stderr logger as this file.
  options.log = log_line;
  auto handle = open(application_id, options);
  if (!handle) {
    log_line("the shared document folder could not be opened (" + handle.error() +
             "); changes stay in memory for this run");
    return std::make_unique<MemoryDocumentHost>();
  }
  // The opened handle is moved into the host, which then owns it for the rest of the run.
  return std::make_unique<FolderDocumentHost>(std::move(*handle));
}

}  // namespace vumo_ui::persist
