// host/atspi/atspi_bridge.h
//
// The accessibility tree on the desktop's accessibility bus (AT-SPI2), so a
// screen reader (Orca) can read and operate the program. The AT-SPI D-Bus
// interfaces are served directly with GDBus: Accessible, Component, Action,
// Text, EditableText and Application on every object, Cache on
// /org/a11y/atspi/cache, and the Object/Focus/Window event signals.
//
// Threads. The bridge runs on a thread of its own ("vumo-atspi") with its
// own GLib main context: it finds the accessibility bus (org.a11y.Bus
// GetAddress on the session bus), connects, registers the objects and
// embeds the application in the registry's desktop, as toolkits do. It
// serves the last snapshot the UI thread published and emits the events that
// lead from one snapshot to the next. Requests that act on the program
// (DoAction, GrabFocus, SetTextContents, …) are queued for the UI thread and
// answered on the bus when the UI thread has run them; the D-Bus caller
// waits, the UI thread never does. When there is no session bus, no
// accessibility bus, or NO_AT_BRIDGE=1, the thread ends quietly and
// wants_tree() stays false, so the UI thread builds no trees for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/gfx/geometry.h"
#include "host/ui/access.h"

namespace vumo_ui {

struct AtspiSettings {
  std::string application_name;  // the application object's name ("Database Client")
  // The session bus address; none uses the process's (tests give their own).
  std::optional<std::string> session_bus;
};

// A request from the bus for the UI thread: run `kind` (with `value`) on the
// node with `control_id`, then answer(token, handled).
struct AtspiRequest {
  std::uint64_t token = 0;
  std::string control_id;
  ActionKind kind = ActionKind::Default;
  std::optional<std::string> value;
};

class AtspiBridge {
 public:
  // Starts the bridge's thread and returns at once. `wake` is called from
  // that thread when requests were queued (it must be thread-safe).
  [[nodiscard]] static std::unique_ptr<AtspiBridge> start(AtspiSettings settings,
                                                          std::function<void()> wake);
  // Leaves the bus (unanswered requests are answered false) and joins the thread.
  ~AtspiBridge();
  AtspiBridge(const AtspiBridge&) = delete;
  AtspiBridge& operator=(const AtspiBridge&) = delete;

  // True once the bridge is on an accessibility bus: only then are trees
  // worth publishing. Thread-safe.
  [[nodiscard]] bool wants_tree() const { return registered_.load(); }
  // Hands over the tree as it is now (UI thread; never waits on the bus).
  // `window_active`: the window has the keyboard focus; `origin`: the
  // window's top-left corner on the screen.
  void publish(AccessNode tree, bool window_active, Point origin);
  // The requests queued since the last call, in arrival order. Thread-safe.
  [[nodiscard]] std::vector<AtspiRequest> take_requests();
  // The result of a request taken with take_requests(). Thread-safe.
  void answer(std::uint64_t token, bool handled);

  // Internal: the state the bridge's thread and its bus callbacks share.
  struct Shared;

 private:
  AtspiBridge() = default;

  std::shared_ptr<Shared> shared_;
  std::atomic<bool> registered_{false};
  std::thread thread_;
};

}  // namespace vumo_ui
