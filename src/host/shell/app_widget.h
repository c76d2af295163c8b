// host/shell/app_widget.h
//
// The application-widget protocol: what the host's event loop asks of the
// one root widget. Every call arrives on the UI thread. The loop draws a
// frame only when an event arrived or needs_frame() says so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ids.h"
#include "host/actions/action_resource.h"
#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/search/search_catalog.h"
#include "host/ui/access.h"
#include "host/ui/code_editor.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"

namespace vumo_ui {

namespace doc {
class Document;
}

// The host's 16-byte id of an operation it started.
struct OperationId {
  std::array<std::uint8_t, 16> bytes{};

  [[nodiscard]] static OperationId random() { return {base::random_array<16>()}; }
  // 32 lower-case hex digits; none for anything else.
  [[nodiscard]] static std::optional<OperationId> parse(std::string_view hex) {
    auto bytes = base::parse_hex_array<16>(hex);
    if (!bytes) return std::nullopt;
    return OperationId{*bytes};
  }
  [[nodiscard]] std::string hex() const { return base::to_hex(bytes); }
  friend bool operator==(const OperationId&, const OperationId&) = default;
};

// How the host starts an operation it hands to the application.
enum class OperationMode {
  // Offered without anyone to follow it: no progress is polled and nothing
  // can cancel it. An application may decline (NotHandled).
  Background,
  // The host polls it until it ends and may ask to cancel it meanwhile
  // (commands that change something: connect, run, browse, export).
  Tracked,
  // Runs to its end inside start_operation (commands that only bring
  // something into view); nothing is left to poll.
  Immediate,
};

struct OperationStart {
  enum class Kind { NotHandled, Completed, Pending, Error };
  Kind kind = Kind::NotHandled;
  std::string error;
};

struct OperationPoll {
  enum class Kind { Nothing, Completed, Failed, CancelAccepted, CancelRefused };
  Kind kind = Kind::Nothing;
  bool connects_or_browses = false;  // with Completed
  std::string code;                  // with Failed and CancelRefused
  std::string message;               // with Failed, CancelAccepted, CancelRefused
};

class AppWidget {
 public:
  virtual ~AppWidget() = default;

  // Before each frame, with the window rectangle (logical units) and the time.
  virtual void layout(const Rect& window, Instant now) = 0;
  virtual void draw(Scene& scene, TextRenderer& renderer, const Theme& theme) = 0;
  // True when the event was used.
  virtual bool handle_event(const Event& event) = 0;
  // The accessibility tree, or none (the host then shows nothing).
  [[nodiscard]] virtual std::optional<AccessNode> accessibility() = 0;
  // An action on the node with `control_id`; true when handled.
  virtual bool action(std::string_view control_id, ActionKind kind,
                      const std::optional<std::string>& value) = 0;

  [[nodiscard]] virtual CursorShape cursor() { return CursorShape::Default; }
  [[nodiscard]] virtual std::optional<Rect> ime_rect() { return std::nullopt; }
  virtual void draw_overlay(Scene&, TextRenderer&, const Theme&) {}
  // The commit check: true when the widget changed the shared document and
  // asks the host to commit it. Reading clears the request.
  [[nodiscard]] virtual bool take_commit_request() { return false; }
  // True while the widget wants another frame without new input
  // (animations, outstanding database work).
  [[nodiscard]] virtual bool needs_frame(Instant /*now*/) { return false; }
  // When the widget will next need a frame without new input (the end of
  // the status bubble's hold, StatusBubble::next_change), so the loop can
  // sleep until then instead of drawing; none when nothing is scheduled.
  [[nodiscard]] virtual std::optional<Instant> next_wake(Instant /*now*/) { return std::nullopt; }
  // A theme switch the widget asks of the host (a command), taken once per
  // frame before drawing; reading clears it. The next draw() gets the theme.
  [[nodiscard]] virtual std::optional<ThemeChoice> take_theme_request() { return std::nullopt; }
  // True while work is outstanding that automation's settle should wait for.
  // Outstanding work alone draws no frames: a widget that waits for another
  // thread has it call the function given to attach_waker() when something
  // arrived, and then answers needs_frame() with true.
  [[nodiscard]] virtual bool busy() { return false; }
  // The user asked to close the window. True lets it close now; false keeps
  // it open, the widget asking its own question and ending the loop later
  // through take_quit_request(). Quitting by automation or a signal does
  // not ask.
  [[nodiscard]] virtual bool close_requested() { return true; }
  // Taken once per frame, after drawing; true ends the loop.
  [[nodiscard]] virtual bool take_quit_request() { return false; }
  // Given once by the loop: wakes the loop from any thread, so that frames
  // need not poll while other threads work. It stays callable as long as
  // the widget lives.
  virtual void attach_waker(std::function<void()> /*wake*/) {}

  // The synchronisation pass with the shared document, before frames.
  virtual void synchronise(doc::Document& /*document*/) {}

  // Host-started operations: the kinds the widget answers; a start in
  // `mode` (Pending only for a tracked one, which the host then polls with
  // the same id until it is over; `cancel` asks to stop it).
  [[nodiscard]] virtual std::vector<std::string> operation_kinds() { return {}; }
  [[nodiscard]] virtual OperationStart start_operation(const OperationId&, OperationMode /*mode*/,
                                                       std::string_view /*kind*/,
                                                       std::string_view /*payload*/) {
    return {};
  }
  [[nodiscard]] virtual OperationPoll poll_operation(const OperationId&, bool /*cancel*/) {
    return {};
  }

  // Search and commands offered to the host's command palette and to
  // automation: the widget's search providers answer `query` (best first, at
  // most `limit`), and resource ids resolve to resources with their verbs.
  [[nodiscard]] virtual std::vector<SearchResult> search(std::string_view /*query*/,
                                                         std::size_t /*limit*/) {
    return {};
  }
  [[nodiscard]] virtual std::optional<vumo_actions::Resource> resolve_resource(
      std::string_view /*id*/) {
    return std::nullopt;
  }
  // The commands that apply now, as results leading to their verbs, in the
  // order the command palette lists them before anything is typed. None:
  // the palette lists search("") instead.
  [[nodiscard]] virtual std::vector<SearchResult> commands() { return {}; }
};

}  // namespace vumo_ui
