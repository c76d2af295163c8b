// host/portal/file_portal.h
//
// Asking the user where to save a file, or which file to open. A
// PickRequest describes the dialog;
// send() runs it on a thread of its own and returns a PickReceiver that the
// UI thread polls without blocking until the answer comes: a chosen path, a
// cancellation, an error text, or the channel closing without an answer.
//
// The dialog is the desktop's file chooser portal over D-Bus
// (org.freedesktop.portal.FileChooser, SaveFile or OpenFile). When there is
// no session bus or no portal answers, the request falls back to the
// window: it queues a SavePrompt in SavePromptQueue::global(), which the
// window shows as an in-window prompt (with path completion) and answers; the receiver simply keeps
// reporting "nothing yet" meanwhile. With no window attached to that queue the receiver reports an
// error instead of waiting forever.
//
// VUMO_PICK_PATH, when set and not empty, answers every request with that
// path at once, without a thread (automation and tests). Tests may also
// inject their own picker.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vumo_ui {

// A named set of glob patterns offered by the dialog, e.g. "CSV" with "*.csv".
class FileFilter {
 public:
  // The filter called `name`, without patterns yet. (Other hosts spell this
  // FileFilter::new; `new` is a keyword in C++.)
  [[nodiscard]] static FileFilter named(std::string name);
  // A copy with `pattern` added.
  [[nodiscard]] FileFilter glob(std::string pattern) const;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::vector<std::string>& patterns() const { return patterns_; }
  friend bool operator==(const FileFilter&, const FileFilter&) = default;

 private:
  std::string name_;
  std::vector<std::string> patterns_;
};

// One state of the answer channel.
struct PickReply {
  enum class Kind {
    Pending,     // nothing yet
    Path,        // `text` is the chosen path
    Cancelled,   // the user dismissed the dialog
    Error,       // `text` says why no dialog could be shown or completed
    Closed,      // the channel ended without an answer (or it was taken already)
    NeedsPrompt  // from a picker only: no desktop dialog here, ask in the window;
                 // `text` says why. A receiver never yields this kind.
  };
  Kind kind = Kind::Pending;
  std::string text;

  [[nodiscard]] static PickReply pending() { return {Kind::Pending, {}}; }
  [[nodiscard]] static PickReply path(std::string p) { return {Kind::Path, std::move(p)}; }
  [[nodiscard]] static PickReply cancelled() { return {Kind::Cancelled, {}}; }
  [[nodiscard]] static PickReply error(std::string e) { return {Kind::Error, std::move(e)}; }
  [[nodiscard]] static PickReply closed() { return {Kind::Closed, {}}; }
  [[nodiscard]] static PickReply needs_prompt(std::string why) {
    return {Kind::NeedsPrompt, std::move(why)};
  }
  friend bool operator==(const PickReply&, const PickReply&) = default;
};

// What the dialog shows. An open dialog has no suggested name.
struct SaveDialog {
  enum class Mode { Save, Open };
  Mode mode = Mode::Save;
  std::string title;
  std::string accept_label;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// What a picker gets: the dialog, and a test of whether the receiver was
// dropped (a picker waiting for the user should then close its dialog and
// return).
struct PickContext {
  SaveDialog dialog;
  std::function<bool()> abandoned;
};

// Shows the dialog and waits for its end; runs on the request's thread and
// may block. Returns Path, Cancelled, Error, Closed or NeedsPrompt.
using Picker = std::function<PickReply(const PickContext& context)>;

struct PortalSettings {
  // The session bus address; nullopt uses the process's session bus address
  // (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus).
  std::optional<std::string> bus_address;
  // How long the portal has to accept the request (not the user's choice).
  std::chrono::milliseconds call_timeout{15000};
};

// The picker that asks the desktop's file chooser portal. It answers
// NeedsPrompt when there is no session bus or no portal on it.
[[nodiscard]] Picker desktop_portal_picker(PortalSettings settings = {});

namespace detail {
struct PickChannel;
}

// The UI side of a request's answer channel. Movable, not copyable.
class PickReceiver {
 public:
  explicit PickReceiver(std::shared_ptr<detail::PickChannel> channel);
  PickReceiver(PickReceiver&&) noexcept;
  PickReceiver& operator=(PickReceiver&&) noexcept;
  ~PickReceiver();  // tells a waiting picker that nobody listens any more

  // Never blocks. Pending until the answer arrives; then the answer once;
  // Closed after that, and Closed when the request ended without answering.
  [[nodiscard]] PickReply try_receive();

 private:
  std::shared_ptr<detail::PickChannel> channel_;
};

// A request the desktop could not show, waiting for the window to ask for a
// path in place. Movable, not copyable. Answer it at most once; a prompt
// destroyed unanswered closes the receiver's channel.
class SavePrompt {
 public:
  SavePrompt(SaveDialog dialog, std::shared_ptr<detail::PickChannel> channel);
  SavePrompt(SavePrompt&&) noexcept;
  SavePrompt& operator=(SavePrompt&&) noexcept;
  ~SavePrompt();

  [[nodiscard]] const SaveDialog& dialog() const { return dialog_; }
  // The receiver yields `path` (an empty path counts as a cancellation).
  void answer(std::string path);
  // The receiver yields Cancelled.
  void cancel();

 private:
  SaveDialog dialog_;
  std::shared_ptr<detail::PickChannel> channel_;
};

// Save prompts waiting for the window. Thread-safe.
class SavePromptQueue {
 public:
  // The queue the requests use unless told otherwise.
  static SavePromptQueue& global();

  // The window declares it can show prompts; `wake` is called from the
  // posting thread after each new prompt (e.g. to post an event to the loop).
  void attach(std::function<void()> wake);
  // The window goes away: prompts still queued are dropped (their receivers
  // close) and later requests report an error instead of queuing.
  void detach();
  [[nodiscard]] bool attached() const;

  // Queues `prompt` and wakes the window; hands the prompt back untouched
  // when no window is attached.
  [[nodiscard]] std::optional<SavePrompt> post(SavePrompt prompt);
  // The oldest waiting prompt, if any. For the window's thread.
  [[nodiscard]] std::optional<SavePrompt> take();

 private:
  mutable std::mutex mutex_;
  std::function<void()> wake_;  // set while attached
  bool attached_ = false;
  std::deque<SavePrompt> prompts_;
};

// Thread names are limited to 15 bytes on Linux: `name` cut to at most 15
// bytes at a character boundary ("db-client-export-csv" → "db-client-expor").
[[nodiscard]] std::string thread_name_for_system(std::string_view name);

class PickRequest {
 public:
  [[nodiscard]] static PickRequest save(std::string title, std::string accept_label,
                                        std::string suggested_name);
  // Asks for one existing file to open.
  [[nodiscard]] static PickRequest open(std::string title, std::string accept_label);
  // Adds a filter the dialog offers (the first one is preselected).
  PickRequest& filter(FileFilter filter);
  // The name of the thread that runs the dialog; the system keeps the first
  // 15 bytes (see thread_name_for_system). Default "vumo-file-pick".
  PickRequest& thread_name(std::string name);
  // Replaces the desktop portal picker (tests).
  PickRequest& picker(Picker picker);
  // Where fallback prompts go; default SavePromptQueue::global(). The queue
  // must outlive the request's thread.
  PickRequest& prompts(SavePromptQueue& queue);

  [[nodiscard]] const SaveDialog& dialog() const { return dialog_; }

  // Starts the dialog and returns its answer channel at once. With
  // VUMO_PICK_PATH set the channel already holds that path. When no thread
  // can be started the channel holds an error.
  [[nodiscard]] PickReceiver send() const;

 private:
  SaveDialog dialog_;
  std::string thread_name_ = "vumo-file-pick";
  Picker picker_;
  SavePromptQueue* prompts_ = nullptr;
};

}  // namespace vumo_ui
