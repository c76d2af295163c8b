// host/doc/document_host.h
//
// What the launcher and the event loop need of the persisted shared
// document, and the opener that produces it. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vumo_ui {

namespace doc {
class Document;
}

// What the launcher needs of the persisted shared document.
class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  [[nodiscard]] virtual doc::Document& document() = 0;
  // Turns pending operations into a change and hands it to the writer.
  virtual void commit() = 0;
  // Merges what other participants wrote since the last call; true when the
  // document changed.
  virtual bool sync() = 0;
  // A descriptor that becomes readable when sync() has work, or -1.
  [[nodiscard]] virtual int wake_fd() const { return -1; }
  // The document as JSON (maps as objects, lists as arrays, texts as strings).
  [[nodiscard]] virtual std::string to_json() = 0;
  // Waits until everything committed is on disk.
  virtual void flush() {}
  // What the user must be told about the document now (changes that are not
  // being saved and why, a participant's damaged log), or none. The wake
  // descriptor becomes readable when it may have changed.
  [[nodiscard]] virtual std::optional<std::string> notice() const { return std::nullopt; }
};

using PersistenceOpener = std::function<std::unique_ptr<DocumentHost>(std::string_view)>;

}  // namespace vumo_ui
