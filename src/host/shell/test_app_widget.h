// host/shell/test_app_widget.h
//
// A small application widget for the launcher's and the loop's own tests and
// benchmarks: it logs every event it gets as a line of text, exposes the log,
// its frame count and its launch arguments through its accessibility tree,
// toggles a box on an action, can be made busy for a while, and answers
// host-started operations. Header-only, used by host tests and bench/ only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/shell/app_widget.h"

namespace vumo_ui::testing {

// Colours of the box at (10,10)-(60,60): idle, toggled, busy.
inline constexpr Color BOX_IDLE{0, 1, 0, 1};
// draw checks busy before toggled, so a busy box is blue even when toggled.
inline constexpr Color BOX_TOGGLED{1, 0, 0, 1};
inline constexpr Color BOX_BUSY{0, 0, 1, 1};

// Only the frame counter is atomic; the log and all other state belong to the loop's thread.
class TestAppWidget final : public AppWidget {
 public:
  // With animate set, needs_frame is always true and the loop draws continuously.
  explicit TestAppWidget(std::string launch_note = {}, bool animate = false)
      : launch_note_(std::move(launch_note)), animate_(animate) {}

  // Busy (and wanting frames) until `ms` after the first layout.
  void set_busy_for(std::chrono::milliseconds ms) { busy_for_ = ms; }
  // Readable from any thread (benchmarks watch it while the loop runs).
  [[nodiscard]] std::uint64_t frames() const { return frames_.load(); }
  // A plain vector with no lock, unlike frames.
  [[nodiscard]] const std::vector<std::string>& log() const { return log_; }

  void layout(const Rect& window, Instant now) override {
    window_ = window;
    // busy_until_ is set only once, at the first layout: set_busy_for(300ms) with a first layout
    // at t gives busy until t + 300 ms. An earlier "test.busy" action is not overwritten.
    if (busy_for_ && !busy_until_) busy_until_ = now + *busy_for_;
    now_ = now;
  }
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme) override {
    frames_.fetch_add(1);
    dark_ = theme.dark;
    scene.fill_rect(window_, theme.colors.background);
    scene.fill_rect(BOX, busy() ? BOX_BUSY : toggled_ ? BOX_TOGGLED : BOX_IDLE);
    // The count includes the frame being drawn, so the first frame reads "frames 1".
    renderer.draw_text(scene, "frames " + std::to_string(frames_.load()), theme.colors.text,
                       Point{70, 10}, 13);
  }
  // Every event is logged and reported as handled.
  bool handle_event(const Event& event) override {
    log_.push_back(describe(event));
    return true;
  }
  std::optional<AccessNode> accessibility() override {
    AccessNode root("window", "Host Test");
    root.with_description(launch_note_).with_bounds(window_);
    AccessNode toggle("toggle button", "Toggle");
    toggle.with_id("test.toggle").with_bounds(BOX);
    if (toggled_) toggle.with_state("selected");
    AccessNode items("list", "Items");
    items.with_id("test.items");
    // The first item's empty label exercises a node without one.
    items.add_child(AccessNode("list item", "").with_position(1, 2));
    items.add_child(AccessNode("list item", "Second").with_position(2, 2));
    std::string joined;
    // Each log line ends with a newline in the log field's value.
    for (const std::string& line : log_) joined += line + "\n";
    root.add_child(std::move(toggle));
    root.add_child(std::move(items));
    root.add_child(AccessNode("text field", "Log").with_id("test.log").with_value(joined));
    root.add_child(AccessNode("status", "Frames")
                       .with_id("test.frames")
                       .with_value(std::to_string(frames_.load())));
    root.add_child(
        AccessNode("status", "Theme").with_id("test.theme").with_value(dark_ ? "dark" : "light"));
    return root;
  }
  bool action(std::string_view control_id, ActionKind kind,
              const std::optional<std::string>& value) override {
    if (control_id == "test.toggle" &&
        (kind == ActionKind::Default || kind == ActionKind::Toggle)) {
      toggled_ = !toggled_;
      commit_ = true;
      return true;
    }
    if (control_id == "test.busy" && kind == ActionKind::SetValue && value) {
      // std::stoi reads the value as milliseconds counted from now, not from the first layout.
      busy_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(*value));
      return true;
    }
    if (control_id == "test.theme" && kind == ActionKind::SetValue && value) {
      if (*value == "dark") theme_request_ = ThemeChoice::Dark;
      if (*value == "light") theme_request_ = ThemeChoice::Light;
      if (*value == "toggle") theme_request_ = ThemeChoice::Toggle;
      if (*value == "follow") theme_request_ = ThemeChoice::FollowDesktop;
      // Returns whether a request is waiting, so an unknown word fails only when no earlier
      // request is still untaken.
      return theme_request_.has_value();
    }
    // Any value clears the log.
    if (control_id == "test.log" && kind == ActionKind::SetValue) {
      log_.clear();
      return true;
    }
    return false;
  }
  bool take_commit_request() override { return std::exchange(commit_, false); }
  // Handed over once, then cleared.
  std::optional<ThemeChoice> take_theme_request() override {
    return std::exchange(theme_request_, std::nullopt);
  }
  // Uses the loop's time, while busy() reads the clock itself.
  bool needs_frame(Instant now) override { return animate_ || (busy_until_ && now < *busy_until_); }
  bool busy() override { return busy_until_ && std::chrono::steady_clock::now() < *busy_until_; }

  OperationStart start_operation(const OperationId& id, OperationMode mode, std::string_view kind,
                                 std::string_view payload) override {
    log_.push_back("start " + std::string(kind) + " mode=" + mode_name(mode) + " " +
                   std::string(payload));
    // Only "test.pending" is remembered for polling, with its poll count at zero; "test.fail"
    // errors with "boom", and any other kind starts with a default answer.
    if (kind == "test.pending") {
      polls_[id.bytes] = 0;
      return {OperationStart::Kind::Pending, {}};
    }
    if (kind == "test.fail") return {OperationStart::Kind::Error, "boom"};
    return {};
  }
  OperationPoll poll_operation(const OperationId& id, bool cancel) override {
    auto it = polls_.find(id.bytes);
    // Unknown or finished ids get the default answer.
    if (it == polls_.end()) return {};
    if (cancel) {
      polls_.erase(it);
      return {OperationPoll::Kind::CancelAccepted, false, {}, "cancelled"};
    }
    // The first poll returns the default answer and raises the count to one; the second completes
    // the operation and forgets it.
    if (it->second++ == 0) return {};
    polls_.erase(it);
    return {OperationPoll::Kind::Completed, true, {}, {}};
  }

 private:
  static constexpr Rect BOX{10, 10, 60, 60};

  static const char* mode_name(OperationMode mode) {
    switch (mode) {
      case OperationMode::Background:
        return "background";
      case OperationMode::Tracked:
        return "tracked";
      case OperationMode::Immediate:
        return "immediate";
    }
    // Reached only for a value outside the three listed modes.
    return "?";
  }

  static std::string describe(const Event& event) {
    // snprintf truncates any line longer than the buffer.
    char buffer[160];
    const unsigned m = event.modifiers;
    if (const auto* e = std::get_if<PointerMove>(&event.kind)) {
      std::snprintf(buffer, sizeof buffer, "move %g,%g mods=%u", e->pos.x, e->pos.y, m);
    } else if (const auto* p = std::get_if<PointerPress>(&event.kind)) {
      std::snprintf(buffer, sizeof buffer, "press %g,%g button=%d clicks=%d mods=%u", p->pos.x,
                    p->pos.y, static_cast<int>(p->button), p->clicks, m);
    } else if (const auto* r = std::get_if<PointerRelease>(&event.kind)) {
      std::snprintf(buffer, sizeof buffer, "release %g,%g button=%d mods=%u", r->pos.x, r->pos.y,
                    static_cast<int>(r->button), m);
    } else if (const auto* w = std::get_if<Wheel>(&event.kind)) {
      // The line delta is used when present, otherwise the pixel delta.
      const Point d = w->line_delta ? *w->line_delta : *w->pixel_delta;
      std::snprintf(buffer, sizeof buffer, "wheel %g,%g %s %g,%g mods=%u", w->pos.x, w->pos.y,
                    w->line_delta ? "lines" : "pixels", d.x, d.y, m);
    } else if (const auto* k = std::get_if<KeyPress>(&event.kind)) {
      // The key is printed as its enum number and the character as its code point.
      std::snprintf(buffer, sizeof buffer, "key-down %d char=%u mods=%u", static_cast<int>(k->key),
                    static_cast<unsigned>(k->character), m);
    } else if (const auto* u = std::get_if<KeyRelease>(&event.kind)) {
      std::snprintf(buffer, sizeof buffer, "key-up %d char=%u mods=%u", static_cast<int>(u->key),
                    static_cast<unsigned>(u->character), m);
    } else if (const auto* t = std::get_if<TextInputEvent>(&event.kind)) {
      return "text " + t->text;
    } else if (const auto* c = std::get_if<TextEditing>(&event.kind)) {
      return "editing " + c->text + " " + std::to_string(c->cursor);
    } else {
      return "other";
    }
    return buffer;
  }

  std::string launch_note_;
  bool animate_;
  Rect window_;
  Instant now_;
  std::atomic<std::uint64_t> frames_{0};
  std::vector<std::string> log_;
  bool toggled_ = false;
  bool dark_ = true;  // the theme of the last frame
  std::optional<ThemeChoice> theme_request_;
  bool commit_ = false;
  std::optional<std::chrono::milliseconds> busy_for_;
  std::optional<Instant> busy_until_;
  // Keyed by the operation id's bytes; each value counts the polls so far.
  std::map<std::array<std::uint8_t, 16>, int> polls_;
};

}  // namespace vumo_ui::testing
