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

#include "host/automation/automation.h"
#include "host/backend/render_backend.h"
#include "host/backend/window.h"
#include "host/shell/event_loop.h"
#include "host/shell/launch.h"

namespace vumo_ui {

bool LaunchArgs::has(std::string_view flag) const {
  return std::find(args_.begin(), args_.end(), flag) != args_.end();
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

int run_or_exit(LaunchConfig config, int argc, char** argv) {
  const std::string prefix = log_prefix(config.application_id);
  const auto log = [&prefix](const std::string& line) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
  };

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (std::find(config.switches.begin(), config.switches.end(), args.back()) ==
        config.switches.end()) {
      log("ignoring unknown argument " + args.back());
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
  size.first = std::max(size.first, 1);
  size.second = std::max(size.second, 1);
  const std::optional<std::string> screenshot = env_text("VUMO_SCREENSHOT");
  const std::optional<std::string> socket_path = env_text("VUMO_AUTOMATION_SOCKET");
  const Theme theme = Theme::from_environment();

  // A screenshot is drawn off-screen and needs no display at all.
  if (!screenshot && !std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY")) {
    if (!socket_path) {
      log("no display (DISPLAY and WAYLAND_DISPLAY are unset); set VUMO_SCREENSHOT=file.png to "
          "render the window to a picture instead");
      return 1;
    }
    // Driven by automation only: an invisible window is enough.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
  }
  if (SDL_Init(screenshot ? SDL_INIT_EVENTS : SDL_INIT_VIDEO) != 0) {
    log(std::string("cannot start SDL: ") + SDL_GetError());
    return 1;
  }

  std::unique_ptr<DocumentHost> document;
  if (config.persistence_opener) {
    document = config.persistence_opener(config.application_id);
    if (!document) log("the shared document could not be opened; running without it");
  }

  LaunchArgs launch_args(std::move(args), static_cast<std::uint32_t>(size.first));
  App app;
  if (config.setup) config.setup(app);
  std::unique_ptr<AppWidget> widget;
  if (config.root_view) {
    widget = config.root_view(launch_args);
  } else if (config.workspace_factory) {
    widget = config.workspace_factory();
  }
  if (!widget) {
    log("the application gave no root view");
    document.reset();
    SDL_Quit();
    return 1;
  }
  const std::string title = app.window_title().empty() ? config.application_id : app.window_title();

  std::unique_ptr<Window> window;
  if (!screenshot) {
    auto opened = Window::open(title, size.first, size.second);
    if (!opened) {
      log(opened.error());
      widget.reset();
      document.reset();
      SDL_Quit();
      return 1;
    }
    window = std::move(*opened);
  }

  int status = 0;
  {
    LoopSettings settings;
    settings.title = title;
    settings.log_prefix = prefix;
    settings.headless_area =
        Rect{0, 0, static_cast<double>(size.first), static_cast<double>(size.second)};
    EventLoop loop(std::move(widget), document.get(), window.get(), theme,
                   make_text_renderer(theme), settings);
    loop.set_registry(app.action_registry());
    // Screen readers, through the desktop's accessibility bus when there is one.
    if (!screenshot) {
      loop.set_accessibility_bridge(
          AtspiBridge::start({title, std::nullopt}, [&loop] { loop.waker().wake(); }));
    }
    // VUMO_THEME wins over the desktop; a screenshot keeps its fixed theme.
    if (!screenshot && !env_text("VUMO_THEME")) {
      loop.follow_desktop_theme(
          ColorSchemeWatcher::start(std::nullopt, [&loop] { loop.waker().wake(); }));
    }
    std::unique_ptr<AutomationServer> automation;
    if (socket_path) {
      auto server = AutomationServer::listen(*socket_path, [&loop] { loop.waker().wake(); });
      if (!server) {
        log("automation: " + server.error());
        status = 1;
      } else {
        automation = std::move(*server);
        loop.set_automation(automation.get());
      }
    }
    if (status == 0) status = screenshot ? loop.run_screenshot(*screenshot) : loop.run();
    if (status == 0 && screenshot) log("wrote " + *screenshot);
    // The root widget first: dropping it joins its worker.
    loop.take_widget().reset();
    loop.set_automation(nullptr);
    automation.reset();
  }
  if (document) {
    document->flush();
    document.reset();
  }
  window.reset();
  SDL_Quit();
  return status;
}

}  // namespace launch
}  // namespace vumo_ui
