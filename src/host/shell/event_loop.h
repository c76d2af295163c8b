// host/shell/event_loop.h
//
// The host's event loop around the one root widget. Frames are drawn on
// demand: only when an event arrived (input, window, automation, the
// document's wake) or the widget asks for another frame with needs_frame().
// While nothing is wanted the loop blocks (SDL_WaitEvent on a real display,
// poll() on an eventfd under SDL's offscreen driver or without a window) and
// uses no CPU; while a frame is wanted it wakes every 16 ms, and a widget
// that has a change scheduled (next_wake) is woken at that time.
//
// One update, on the UI thread:
//   document->sync(); widget->synchronise(document->document());
//   the document's notice (saving fails, a damaged log) is shown over the widget;
//   widget->layout(window rect, now); widget->draw(…); widget->draw_overlay(…);
//   present; if widget->take_commit_request() then document->commit().
// Input events reach widget->handle_event() before the update that follows
// them. Without a document host (none opened) the document steps are skipped.
//
// Other threads only call wake() and request_quit(); everything else is UI
// thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/atspi/atspi_bridge.h"
#include "host/automation/automation.h"
#include "host/backend/window.h"
#include "host/gfx/colors.h"
#include "host/gfx/text.h"
#include "host/portal/color_scheme.h"
#include "host/portal/save_prompt_view.h"
#include "host/shell/app_widget.h"
#include "host/shell/command_palette.h"
#include "host/shell/document_notice.h"
#include "host/shell/launch.h"
#include "host/shell/verb_runner.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vumo_ui {

// Wakes a blocked loop from any thread (and from a signal handler).
class LoopWaker {
 public:
  LoopWaker();
  ~LoopWaker();
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;
  // Thread-safe.
  void wake();
  [[nodiscard]] int fd() const { return fd_; }
  // Clears the pending wake-ups.
  void drain();
  // The SDL event type posted by wake(), 0 when SDL's events are not running.
  [[nodiscard]] Uint32 sdl_event_type() const { return sdl_type_; }

 private:
  int fd_ = -1;
  Uint32 sdl_type_ = 0;
};

struct LoopSettings {
  std::string title;       // the window title, also the label of the tree's default root
  std::string log_prefix;  // "db-client: "
  Rect headless_area{0, 0, 1280, 800};  // the frame's logical size without a window
};

class EventLoop {
 public:
  // `document` and `window` may be null (no shared document; no window: frames
  // are drawn off-screen at settings.headless_area). Neither is owned.
  EventLoop(std::unique_ptr<AppWidget> widget, DocumentHost* document, Window* window, Theme theme,
            std::unique_ptr<TextRenderer> renderer, LoopSettings settings);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Thread-safe wake-up and quit.
  [[nodiscard]] LoopWaker& waker() { return *waker_; }
  void request_quit();

  // Serves `server` (not owned; it must outlive run()).
  void set_automation(AutomationServer* server) { automation_ = server; }
  // The table of automation requests; the built-ins are installed by the
  // constructor, and later layers add theirs (search, resolve, run_verb).
  [[nodiscard]] AutomationDispatcher& dispatcher() { return dispatcher_; }

  // Serves the accessibility tree to the desktop's accessibility bus
  // through `bridge` (owned; it wakes the loop): after frames, at most every
  // ATSPI_PUBLISH_INTERVAL while frames keep coming, the tree is published;
  // the bridge's requests run like automation actions.
  void set_accessibility_bridge(std::unique_ptr<AtspiBridge> bridge);
  static constexpr std::chrono::milliseconds ATSPI_PUBLISH_INTERVAL{50};

  // Follows the desktop's light/dark preference reported by `watcher`
  // (owned; it wakes the loop) until a theme choice pins the theme. Without
  // a call the theme stays the one given to the constructor.
  void follow_desktop_theme(std::unique_ptr<ColorSchemeWatcher> watcher);
  // Switches the theme: Dark and Light pin it, Toggle pins the other one,
  // FollowDesktop goes back to the desktop's preference (the constructor's
  // theme while the desktop states none). The text scale is kept. UI thread.
  void set_theme_choice(ThemeChoice choice);
  [[nodiscard]] const Theme& theme() const { return theme_; }

  // Runs until the window closes or quit is requested; returns 0.
  int run();
  // Runs until the first settled frame (widget not busy, no frame wanted),
  // or until `cap` has passed, writes it to `path` as PNG, and returns 0
  // (1 when the file cannot be written).
  int run_screenshot(const std::string& path,
                     std::chrono::milliseconds cap = std::chrono::seconds(5));

  [[nodiscard]] std::uint64_t frames_drawn() const { return frames_drawn_; }
  [[nodiscard]] AppWidget& widget() { return *widget_; }
  // The action registry the command palette and automation run verbs with
  // (not owned; set before run()). Installs search, resolve and run_verb.
  void set_registry(const vumo_actions::ActionRegistry& registry);
  [[nodiscard]] const CommandPalette& palette() const { return palette_; }
  // Gives the widget up (the launcher drops it before anything else).
  [[nodiscard]] std::unique_ptr<AppWidget> take_widget();

  // Writes the current frame (drawing one first when none exists) as PNG.
  [[nodiscard]] std::expected<void, std::string> write_png(const std::string& path);

 private:
  class DocumentWatcher;

  // One iteration: wait, take events and messages, update, answer automation.
  void step(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  void handle_sdl_event(const SDL_Event& event);
  // The window's close button (or the desktop's quit): the widget may ask
  // first.
  void close_window();
  // Routes an input event: the save prompt and the palette take everything
  // while open; Control+K opens the palette; the rest goes to the widget.
  bool deliver(const Event& event);
  [[nodiscard]] VerbRunner& palette_runner();
  [[nodiscard]] std::optional<AccessNode> accessibility_tree();
  bool overlay_action(std::string_view id, ActionKind kind, const std::optional<std::string>& value,
                      bool& handled);
  void update(Instant now);
  void draw_frame(Instant now);
  [[nodiscard]] bool frame_wanted(Instant now);
  [[nodiscard]] bool settled(Instant now);
  [[nodiscard]] Rect area() const;
  // The automation requests the loop answers itself, one handler per "op"
  // (automation_ops.cpp).
  void install_automation_handlers();
  AutomationOutcome answer_tree(const Json& request);
  AutomationOutcome answer_action(const Json& request);
  AutomationOutcome answer_key(const Json& request);
  AutomationOutcome answer_text(const Json& request);
  AutomationOutcome answer_pointer(const Json& request);
  AutomationOutcome answer_wheel(const Json& request);
  AutomationOutcome answer_settle(const Json& request);
  AutomationOutcome answer_screenshot(const Json& request);
  AutomationOutcome answer_start_operation(const Json& request);
  AutomationOutcome answer_poll_operation(const Json& request);
  AutomationOutcome answer_document(const Json& request);
  AutomationOutcome answer_quit(const Json& request);
  // The palette (dark or light) of the theme, keeping its text scale.
  void use_palette(bool dark);
  void take_desktop_scheme();
  // The tree the window shows now (the default window node when the
  // widget gives none).
  [[nodiscard]] AccessNode current_tree();
  void serve_accessibility_bridge();
  void publish_accessibility(Instant now);
  void log(const std::string& line) const;

  std::unique_ptr<AppWidget> widget_;
  DocumentHost* document_;
  Window* window_;
  Theme theme_;
  std::unique_ptr<TextRenderer> renderer_;
  LoopSettings settings_;
  std::unique_ptr<LoopWaker> waker_;
  std::unique_ptr<DocumentWatcher> watcher_;
  AutomationServer* automation_ = nullptr;
  AutomationDispatcher dispatcher_;
  const vumo_actions::ActionRegistry* registry_ = nullptr;
  CommandPalette palette_;
  std::unique_ptr<VerbRunner> palette_runner_;
  SavePromptView save_prompt_;
  DocumentNotice document_notice_;  // the document host's notice, over everything but dialogs

  std::atomic<bool> quit_requested_{false};
  bool quit_ = false;
  bool dirty_ = true;  // an event or a request changed something since the last frame
  bool document_woke_ = false;
  bool last_frame_unsettled_ = false;  // the last frame was drawn while busy or animating
  bool sdl_waits_ = false;             // SDL_WaitEvent blocks properly on this video driver
  cairo_surface_t* frame_ = nullptr;
  std::uint64_t frames_drawn_ = 0;
  Instant last_frame_at_{};
  std::set<std::string> operations_;  // hex ids of operations started through automation
  const bool initial_dark_;           // the constructor's palette
  std::unique_ptr<ColorSchemeWatcher> color_scheme_;
  std::optional<ColorScheme> desktop_scheme_;
  bool theme_pinned_ = false;  // a theme choice overrides the desktop's preference
  std::unique_ptr<AtspiBridge> atspi_;
  bool atspi_due_ = true;  // the tree may have changed since it was last published
  Instant atspi_published_at_{};
  bool window_active_ = true;  // the window has the keyboard focus
};

}  // namespace vumo_ui
