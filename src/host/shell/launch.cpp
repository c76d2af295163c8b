// host/shell/launch.cpp
//
// The launcher: from the launch record to a running loop and back to an exit
// status. Order of start-up: command line and host settings, the shared
// document (the persistence opener, once), the setup hook, the root view,
// the window (titled by the setup hook), the automation socket, the loop.
// On the way out the root widget goes first, so its worker is joined while
// the document is still open, then the socket, the document and the window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/automation/automation.h"
#include "host/backend/render_backend.h"
#include "host/backend/window.h"
#include "host/shell/event_loop.h"
#include "host/shell/launch.h"

namespace vumo_ui {

bool LaunchArgs::has(std::string_view flag) const {
  return std::find(args_.begin(), args_.end(), flag) != args_.end();
}

std::vector<std::string> LaunchArgs::operands() const {
  std::vector<std::string> out;
  bool after_marker = false;
  for (const std::string& arg : args_) {
    if (!after_marker && arg == "--") {
      after_marker = true;
    } else if (after_marker || !arg.starts_with('-')) {
      out.push_back(arg);
    }
  }
  return out;
}

namespace launch {

namespace {

// "so.vumo.db-client" → "db-client: "
std::string log_prefix(std::string_view application_id) {
  const auto dot = application_id.rfind('.');
  std::string_view name =
      dot == std::string_view::npos ? application_id : application_id.substr(dot + 1);
  if (name.empty()) name = "vumo";
  return std::string(name) + ": ";
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::pair<int, int>> parse_window_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 16384) return std::nullopt;
    return value;
  };
  const auto w = number(text.substr(0, x));
  const auto h = number(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

namespace {

// The command line and the host settings of the environment.
struct HostSettings {
  std::vector<std::string> args;
  std::pair<int, int> window_size;
  std::optional<std::string> screenshot;   // VUMO_SCREENSHOT
  std::optional<std::string> socket_path;  // VUMO_AUTOMATION_SOCKET
  Theme theme;
};

HostSettings read_settings(const LaunchConfig& config, int argc, char** argv,
                           const std::function<void(const std::string&)>& log) {
  HostSettings settings;
  bool after_marker = false;
  for (int i = 1; i < argc; ++i) {
    settings.args.emplace_back(argv[i]);
    const std::string& arg = settings.args.back();
    const bool operand = after_marker || (!arg.starts_with('-'));
    if (!after_marker && arg == "--" && config.takes_operands) {
      after_marker = true;
    } else if (operand && config.takes_operands) {
      // The program's own to read.
    } else if (std::find(config.switches.begin(), config.switches.end(), arg) ==
               config.switches.end()) {
      log("ignoring unknown argument " + arg);
    }
  }
  std::pair<int, int> size{1280, 800};
  if (config.default_window_size) size = config.default_window_size();
  if (auto text = env_text("VUMO_WINDOW_SIZE")) {
    if (auto parsed = parse_window_size(*text)) {
      size = *parsed;
    } else {
      log("ignoring VUMO_WINDOW_SIZE=" + *text + " (expected WIDTHxHEIGHT)");
    }
  }
  settings.window_size = {std::max(size.first, 1), std::max(size.second, 1)};
  settings.screenshot = env_text("VUMO_SCREENSHOT");
  settings.socket_path = env_text("VUMO_AUTOMATION_SOCKET");
  settings.theme = Theme::from_environment();
  return settings;
}

// What run_or_exit holds while the application runs, released in one order
// however the run ends: the root widget first (dropping it joins its worker
// while the document is still open), then the automation socket, the
// document (flushed), the window and SDL.
struct Running {
  bool sdl = false;
  std::unique_ptr<Window> window;
  std::unique_ptr<DocumentHost> document;
  std::unique_ptr<AutomationServer> automation;
  std::unique_ptr<AppWidget> widget;

  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    widget.reset();
    automation.reset();
    if (document) document->flush();
    document.reset();
    window.reset();
    if (sdl) SDL_Quit();
  }
};

// Starts SDL: events only for a screenshot (drawn off-screen, no display
// needed), video otherwise. Without a display an automation run gets an
// invisible window; anything else is an error.
base::Result<void> start_sdl(const HostSettings& settings) {
  if (!settings.screenshot && !std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY")) {
    if (!settings.socket_path) {
      return std::unexpected(
          "no display (DISPLAY and WAYLAND_DISPLAY are unset); set VUMO_SCREENSHOT=file.png to "
          "render the window to a picture instead");
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
  }
  if (SDL_Init(settings.screenshot ? SDL_INIT_EVENTS : SDL_INIT_VIDEO) != 0) {
    return std::unexpected(std::string("cannot start SDL: ") + SDL_GetError());
  }
  return {};
}

// The root view, else the workspace factory's.
std::unique_ptr<AppWidget> build_root_widget(const LaunchConfig& config, const LaunchArgs& args) {
  if (config.root_view) return config.root_view(args);
  if (config.workspace_factory) return config.workspace_factory();
  return nullptr;
}

// Runs the loop until it ends (or writes the screenshot); hands the widget
// back to `running` for the ordered clean-up. The loop's exit status.
int run_loop(Running& running, const HostSettings& settings, const std::string& title,
             const std::string& log_prefix, const App& app,
             const std::function<void(const std::string&)>& log) {
  LoopSettings loop_settings;
  loop_settings.title = title;
  loop_settings.log_prefix = log_prefix;
  loop_settings.headless_area = Rect{0, 0, static_cast<double>(settings.window_size.first),
                                     static_cast<double>(settings.window_size.second)};
  EventLoop loop(std::move(running.widget), running.document.get(), running.window.get(),
                 settings.theme, make_text_renderer(settings.theme), loop_settings);
  loop.set_registry(app.action_registry());
  if (!settings.screenshot) {
    // Screen readers, through the desktop's accessibility bus when there is one.
    loop.set_accessibility_bridge(
        AtspiBridge::start({title, std::nullopt}, [&loop] { loop.waker().wake(); }));
    // VUMO_THEME wins over the desktop; a screenshot keeps its fixed theme.
    if (!env_text("VUMO_THEME")) {
      loop.follow_desktop_theme(
          ColorSchemeWatcher::start(std::nullopt, [&loop] { loop.waker().wake(); }));
    }
  }
  // The automation socket outlives this loop (it is released with the rest
  // of `running`), so its thread reaches the loop's waker only through this
  // guard, which forgets the waker before the loop ends.
  struct WakeGuard {
    std::mutex mutex;
    LoopWaker* waker = nullptr;
  };
  auto wake_guard = std::make_shared<WakeGuard>();
  wake_guard->waker = &loop.waker();
  int status = 0;
  if (settings.socket_path) {
    auto server = AutomationServer::listen(*settings.socket_path, [wake_guard] {
      std::lock_guard lock(wake_guard->mutex);
      if (wake_guard->waker != nullptr) wake_guard->waker->wake();
    });
    if (server) {
      running.automation = std::move(*server);
      loop.set_automation(running.automation.get());
    } else {
      log("automation: " + server.error());
      status = 1;
    }
  }
  if (status == 0)
    status = settings.screenshot ? loop.run_screenshot(*settings.screenshot) : loop.run();
  if (status == 0 && settings.screenshot) log("wrote " + *settings.screenshot);
  loop.set_automation(nullptr);
  {
    std::lock_guard lock(wake_guard->mutex);
    wake_guard->waker = nullptr;
  }
  running.widget = loop.take_widget();
  return status;
}

}  // namespace

int run_or_exit(LaunchConfig config, int argc, char** argv) {
  const std::string prefix = log_prefix(config.application_id);
  const std::function<void(const std::string&)> log = [&prefix](const std::string& line) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
  };
  HostSettings settings = read_settings(config, argc, argv, log);

  Running running;
  if (auto started = start_sdl(settings); !started) {
    log(started.error());
    return 1;
  }
  running.sdl = true;
  if (config.persistence_opener) {
    running.document = config.persistence_opener(config.application_id);
    if (!running.document) log("the shared document could not be opened; running without it");
  }

  const LaunchArgs launch_args(std::move(settings.args),
                               static_cast<std::uint32_t>(settings.window_size.first));
  App app;
  if (config.setup) config.setup(app);
  running.widget = build_root_widget(config, launch_args);
  if (!running.widget) {
    log("the application gave no root view");
    return 1;
  }
  const std::string title = app.window_title().empty() ? config.application_id : app.window_title();

  if (!settings.screenshot) {
    auto opened = Window::open(title, settings.window_size.first, settings.window_size.second);
    if (!opened) {
      log(opened.error());
      return 1;
    }
    running.window = std::move(*opened);
  }
  return run_loop(running, settings, title, prefix, app, log);
}

}  // namespace launch
}  // namespace vumo_ui
