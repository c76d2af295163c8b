// host/portal/color_scheme.h
//
// The desktop's light/dark preference, read from the Settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 0 no preference, 1 dark, 2 light) and followed through its
// SettingChanged signal. The watcher asks on a thread of its own, so the UI
// thread never waits on the bus: an answer that arrives later is simply
// taken later. Without a session bus or a portal the watcher yields nothing
// and says nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vumo_ui {

enum class ColorScheme { NoPreference, Dark, Light };

// The portal's value (an unsigned 32-bit number, possibly inside variants
// as older portals send it): none for anything else or unknown numbers.
// `value` is a GVariant*.
[[nodiscard]] std::optional<ColorScheme> color_scheme_from_variant(void* value);

class ColorSchemeWatcher {
 public:
  // Starts watching at once, without waiting. `bus_address` overrides the
  // session bus (tests); `wake` is called from the watcher's thread each
  // time a new preference arrived (it must be thread-safe).
  [[nodiscard]] static std::unique_ptr<ColorSchemeWatcher> start(
      std::optional<std::string> bus_address, std::function<void()> wake);
  // Stops the thread and joins it (it never blocks on the bus for long:
  // every call it makes is asynchronous).
  ~ColorSchemeWatcher();
  ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
  ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

  // The newest preference since the last call; none when nothing new came.
  // Thread-safe; never waits on the bus.
  [[nodiscard]] std::optional<ColorScheme> take();

  // The state shared with the watcher's bus callbacks (internal).
  struct State;

 private:
  ColorSchemeWatcher() = default;
  void run();

  std::optional<std::string> bus_address_;
  std::function<void()> wake_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vumo_ui
