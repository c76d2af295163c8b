// host/shell/event_loop.cpp
//
// The frame loop. It fits in step(): wait for something, take it, draw when
// a frame is wanted, answer automation. Nothing here spins: every wait is a
// blocking call with a timeout only while a frame is wanted.
#include "host/shell/event_loop.h"

#include "host/shell/command_requests.h"

#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/backend/render_backend.h"

namespace vumo_ui {

namespace {

// Paces frames at about 62 a second (1000 / 16) while frames are wanted.
constexpr int FRAME_INTERVAL_MS = 16;

// Where a signal handler may wake the loop (SIGINT/SIGTERM under the
// offscreen driver, where SDL's own handlers cannot wake our poll()).
volatile std::sig_atomic_t g_signal_quit = 0;
// Stays -1 while no handler is installed, so the handler writes nowhere then.
int g_signal_fd = -1;

// Only sets a sig_atomic_t and calls write(), which is async-signal-safe; adding 1 to the waker's
// eventfd makes the loop's poll() return.
extern "C" void on_quit_signal(int) {
  g_signal_quit = 1;
  if (g_signal_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_fd, &one, sizeof one);
  }
}

}  // namespace

LoopWaker::LoopWaker() {
  // The eventfd is non-blocking, so drain() returns at once when no wake is pending.
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The SDL event type is registered only when SDL's event subsystem is running; otherwise
  // sdl_type_ stays 0 and wake() only writes the eventfd.
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    const Uint32 type = SDL_RegisterEvents(1);
    // SDL_RegisterEvents returns (Uint32)-1 when no event types are left, leaving sdl_type_ at 0.
    if (type != static_cast<Uint32>(-1)) sdl_type_ = type;
  }
}

LoopWaker::~LoopWaker() {
  if (fd_ >= 0) ::close(fd_);
}

// Wakes both waits, because step() blocks in SDL_WaitEvent on x11/wayland and in poll() on the
// eventfd otherwise.
void LoopWaker::wake() {
  if (sdl_type_ != 0) {
    SDL_Event event{};
    event.type = sdl_type_;
    SDL_PushEvent(&event);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

// Without EFD_SEMAPHORE one read resets the eventfd counter to zero, however many wakes added to
// it.
void LoopWaker::drain() {
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

// Watches the document host's wake descriptor on its own thread. After one
// wake it waits to be re-armed by the UI thread (after sync()), so a
// descriptor that stays readable does not spin.
class EventLoop::DocumentWatcher {
 public:
  // stop_fd_ is created before the thread starts, so watch() always polls a valid stop descriptor.
  DocumentWatcher(int fd, LoopWaker& waker) : fd_(fd), waker_(waker) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { watch(); });
  }
  // Stopping takes both paths: the flag and notify end a wait on the condition variable, the
  // stop_fd_ write ends a poll() in progress; join() then waits for watch() to return.
  ~DocumentWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
  }
  // True once after each wake the watcher saw.
  bool take_woke() { return woke_.exchange(false); }
  // Lets watch() poll again; update() calls it after sync(), once the UI thread has consumed the
  // wake.
  void rearm() {
    {
      std::lock_guard lock(mutex_);
      armed_ = true;
    }
    cv_.notify_all();
  }

 private:
  void watch() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Blocks while disarmed, from one wake until the UI thread calls rearm().
        cv_.wait(lock, [this] { return armed_ || stopping_; });
        if (stopping_) return;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // poll() with -1 waits with no timeout; EINTR is retried, any other error ends the thread
      // and no further document wakes are reported.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop descriptor is checked first, so shutdown wins over a pending document wake.
      if (fds[1].revents & POLLIN) return;
      // Hang-up and error count as a wake too, so the UI thread runs sync() and sees the
      // descriptor's state.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        {
          std::lock_guard lock(mutex_);
          // Disarming before setting woke_ and waking means the next iteration blocks on the
          // condition variable instead of polling a still-readable descriptor again.
          armed_ = false;
        }
        woke_ = true;
        waker_.wake();
      }
    }
  }

  int fd_;
  int stop_fd_ = -1;
  LoopWaker& waker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Starts armed, so the watcher polls the descriptor right away.
  bool armed_ = true;
  bool stopping_ = false;
  // Atomic because the watcher thread sets it and the UI thread takes it in step().
  std::atomic<bool> woke_{false};
  std::thread thread_;
};

EventLoop::EventLoop(std::unique_ptr<AppWidget> widget, DocumentHost* document, Window* window,
                     Theme theme, std::unique_ptr<TextRenderer> renderer, LoopSettings settings)
    : widget_(std::move(widget)),
      document_(document),
      window_(window),
      theme_(std::move(theme)),
      renderer_(std::move(renderer)),
      settings_(std::move(settings)),
      waker_(std::make_unique<LoopWaker>()),
      initial_dark_(theme_.dark) {
  // Without a window sdl_waits_ stays false and step() waits in poll() on the eventfd.
  if (window_ != nullptr) {
    // Drivers that can block on their display connection; the others
    // (offscreen, dummy) would have SDL poll every millisecond.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    sdl_waits_ = name == "x11" || name == "wayland";
    // Drivers without a window manager never report focus; the window is
    // the only one there.
    if (sdl_waits_) window_active_ = window_->has_input_focus();
  }
  // A negative wake descriptor means no watcher thread; document changes are then picked up only
  // when a frame is drawn for another reason.
  if (document_ != nullptr && document_->wake_fd() >= 0) {
    watcher_ = std::make_unique<DocumentWatcher>(document_->wake_fd(), *waker_);
  }
  // The widget's waker callback keeps a raw pointer to the LoopWaker owned by waker_.
  widget_->attach_waker([waker = waker_.get()] { waker->wake(); });
  install_automation_handlers();
}

// waker_ is declared after widget_, so by member order it would be destroyed first; the explicit
// resets drop the widget (holding a pointer to the waker) and join the watcher thread (holding a
// reference to it) while the waker still exists.
EventLoop::~EventLoop() {
  atspi_.reset();
  color_scheme_.reset();
  watcher_.reset();
  widget_.reset();
  // frame_ is a raw cairo surface that the loop owns.
  if (frame_ != nullptr) cairo_surface_destroy(frame_);
}

// Afterwards widget_ is null, and the loop must not step, draw or deliver events, since those
// paths dereference it.
std::unique_ptr<AppWidget> EventLoop::take_widget() {
  return std::move(widget_);
}

// Safe from another thread: the atomic flag is turned into quit_ by the next step(), and the wake
// ends that step's wait.
void EventLoop::request_quit() {
  quit_requested_ = true;
  waker_->wake();
}

void EventLoop::set_accessibility_bridge(std::unique_ptr<AtspiBridge> bridge) {
  atspi_ = std::move(bridge);
}

AccessNode EventLoop::current_tree() {
  std::optional<AccessNode> tree = accessibility_tree();
  if (!tree) tree = AccessNode("window", settings_.title).with_bounds(area());
  return std::move(*tree);
}

// Each request goes to an open overlay first, then to the widget; dirty_ makes the next step draw
// a frame, and the token pairs each answer with its request.
void EventLoop::serve_accessibility_bridge() {
  if (!atspi_) return;
  for (AtspiRequest& request : atspi_->take_requests()) {
    bool handled = false;
    if (!overlay_action(request.control_id, request.kind, request.value, handled)) {
      handled = widget_->action(request.control_id, request.kind, request.value);
    }
    dirty_ = true;
    atspi_->answer(request.token, handled);
  }
}

void EventLoop::publish_accessibility(Instant now) {
  // Rate-limited: with frames every 16 ms and a 50 ms interval, the tree is published at most
  // about every third or fourth frame; step() shortens its wait so a pending publish is not
  // delayed past its due time.
  if (!atspi_ || !atspi_due_ || !atspi_->wants_tree()) return;
  if (now - atspi_published_at_ < ATSPI_PUBLISH_INTERVAL) return;
  Point origin{};
  // Headless, the origin stays at (0, 0).
  if (window_ != nullptr) origin = window_->screen_origin();
  atspi_->publish(current_tree(), window_active_, origin);
  atspi_published_at_ = now;
  atspi_due_ = false;
}

void EventLoop::follow_desktop_theme(std::unique_ptr<ColorSchemeWatcher> watcher) {
  color_scheme_ = std::move(watcher);
}

void EventLoop::use_palette(bool dark) {
  // Asking for the palette already in use changes nothing and draws no frame.
  if (theme_.dark == dark) return;
  const double scale = theme_.text_scale;
  // The theme is replaced as a whole, so the text scale is saved first and put back.
  theme_ = dark ? Theme::dark_theme() : Theme::light_theme();
  theme_.text_scale = scale;
  dirty_ = true;
}

void EventLoop::set_theme_choice(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::Dark:
    case ThemeChoice::Light:
      theme_pinned_ = true;
      use_palette(choice == ThemeChoice::Dark);
      break;
    case ThemeChoice::Toggle:
      theme_pinned_ = true;
      use_palette(!theme_.dark);
      break;
    case ThemeChoice::FollowDesktop:
      theme_pinned_ = false;
      // While the desktop has reported no scheme, or one that is neither dark nor light, the
      // constructor's palette is used.
      use_palette(desktop_scheme_ == ColorScheme::Dark    ? true
                  : desktop_scheme_ == ColorScheme::Light ? false
                                                          : initial_dark_);
      break;
  }
}

void EventLoop::take_desktop_scheme() {
  if (!color_scheme_) return;
  const std::optional<ColorScheme> scheme = color_scheme_->take();
  if (!scheme) return;
  // The scheme is recorded even while the theme is pinned, so a later FollowDesktop uses it at
  // once.
  desktop_scheme_ = scheme;
  if (!theme_pinned_) set_theme_choice(ThemeChoice::FollowDesktop);
}

void EventLoop::log(const std::string& line) const {
  std::fprintf(stderr, "%s%s\n", settings_.log_prefix.c_str(), line.c_str());
}

Rect EventLoop::area() const {
  return window_ != nullptr ? window_->logical_rect() : settings_.headless_area;
}

// frames_drawn_ == 0 makes sure the first step after construction always draws.
bool EventLoop::frame_wanted(Instant now) {
  return dirty_ || document_woke_ || frames_drawn_ == 0 || last_frame_unsettled_ ||
         widget_->needs_frame(now) || palette_.needs_frame();
}

// Used by run_screenshot: at least one frame must exist and nothing may be pending or in progress.
bool EventLoop::settled(Instant now) {
  return frames_drawn_ > 0 && !dirty_ && !document_woke_ && !last_frame_unsettled_ &&
         !widget_->busy() && !widget_->needs_frame(now);
}

bool EventLoop::deliver(const Event& event) {
  // Set before routing, so every delivered event is followed by a frame even when nothing handles
  // it.
  dirty_ = true;
  // The save prompt comes first, so while it is open the palette and the widget get no input.
  if (save_prompt_.is_open()) {
    save_prompt_.handle_event(event);
    return true;
  }
  if (palette_.is_open()) {
    palette_.handle_event(event, *widget_, palette_runner());
    return true;
  }
  // Control or Super with k or K (with Shift held) opens the palette, but only once a registry is
  // set.
  if (const auto* key = std::get_if<KeyPress>(&event.kind);
      key != nullptr && registry_ != nullptr && event.ctrl_or_super() &&
      key->key == Key::Character && (key->character == U'k' || key->character == U'K')) {
    palette_.open(*widget_);
    return true;
  }
  return widget_->handle_event(event);
}

VerbRunner& EventLoop::palette_runner() {
  if (!palette_runner_) {
    // A function-local static, so the runner's reference to it stays valid for the whole program.
    static const vumo_actions::ActionRegistry empty;
    palette_runner_ = std::make_unique<VerbRunner>(
        *widget_, registry_ != nullptr ? *registry_ : empty, document_);
  }
  return *palette_runner_;
}

void EventLoop::set_registry(const vumo_actions::ActionRegistry& registry) {
  registry_ = &registry;
  // Dropping the runner makes palette_runner() build a new one with this registry on next use.
  palette_runner_.reset();
  install_command_requests(dispatcher_, *widget_, registry, document_, [this] { dirty_ = true; });
}

std::optional<AccessNode> EventLoop::accessibility_tree() {
  // The open save prompt's tree replaces the whole tree rather than joining it.
  if (save_prompt_.is_open()) return save_prompt_.accessibility();
  std::optional<AccessNode> tree = widget_->accessibility();
  // The notice and the open palette become children of the widget's tree, under a default window
  // node when the widget gives no tree.
  if (auto notice = document_notice_.accessibility()) {
    if (!tree) tree = AccessNode("window", settings_.title).with_bounds(area());
    tree->add_child(std::move(*notice));
  }
  if (palette_.is_open()) {
    if (!tree) tree = AccessNode("window", settings_.title).with_bounds(area());
    tree->add_child(palette_.accessibility());
  }
  return tree;
}

bool EventLoop::overlay_action(std::string_view id, ActionKind kind,
                               const std::optional<std::string>& value, bool& handled) {
  if (save_prompt_.is_open()) {
    handled = save_prompt_.action(id, kind, value);
    return true;
  }
  // While the palette is open it claims only ids starting with "palette."; other ids still reach
  // the widget.
  if (palette_.is_open() && id.starts_with("palette.")) {
    handled = palette_.action(id, kind, value, *widget_, palette_runner());
    return true;
  }
  return false;
}

void EventLoop::handle_sdl_event(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    close_window();
    return;
  }
  // The waker's events only end the wait; there is nothing to handle.
  if (waker_->sdl_event_type() != 0 && event.type == waker_->sdl_event_type()) return;
  if (event.type == SDL_WINDOWEVENT) {
    // Events for any other window are ignored.
    if (window_ == nullptr || event.window.windowID != window_->id()) return;
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        close_window();
        break;
      case SDL_WINDOWEVENT_LEAVE:
        // Hover states end when the pointer leaves the window.
        deliver(Event{PointerMove{Point{-1, -1}}, 0});
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
      case SDL_WINDOWEVENT_FOCUS_LOST:
        // window_active_ is published with the accessibility tree.
        window_active_ = event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        dirty_ = true;
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESIZED:
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        // The size is refreshed before the frame, so draw_frame() reads the new pixel size.
        window_->refresh_size();
        dirty_ = true;
        break;
      default:
        dirty_ = true;
        break;
    }
    return;
  }
  // Converts window coordinates to logical ones; without a window they are taken as logical
  // already.
  const double scale = window_ != nullptr ? window_->window_to_logical() : 1.0;
  if (auto translated = translate_event(event, scale)) deliver(*translated);
  // SDL's SDL_TEXTEDITING_EXT event carries heap text the application must SDL_free; it is freed
  // after translate_event() has used it.
  if (event.type == SDL_TEXTEDITING_EXT && event.editExt.text != nullptr) {
    SDL_free(event.editExt.text);
  }
}

void EventLoop::close_window() {
  // When the widget declines, only a frame follows, so whatever it shows in reply gets drawn.
  if (widget_->close_requested()) {
    quit_ = true;
  } else {
    dirty_ = true;
  }
}

void EventLoop::step(std::optional<std::chrono::steady_clock::time_point> until) {
  auto now = std::chrono::steady_clock::now();
  int timeout = -1;
  // A zero timeout when work is already pending; an unsettled last frame with no frame wanted any
  // more needs the one extra settling frame at once.
  if (dirty_ || document_woke_ || quit_requested_ || dispatcher_.has_ready() ||
      (last_frame_unsettled_ && !widget_->needs_frame(now))) {
    timeout = 0;
  } else if (widget_->needs_frame(now) || palette_.needs_frame() || dispatcher_.waiting()) {
    // Frames are paced from the start of the last one.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_frame_at_);
    // Paced from the last frame's start: drawn 10 ms ago gives 16 − 10 = 6 ms, drawn 20 ms ago
    // clamps to 0.
    timeout = static_cast<int>(
        std::clamp<long long>(FRAME_INTERVAL_MS - since.count(), 0, FRAME_INTERVAL_MS));
  } else if (const auto wake = widget_->next_wake(now); wake && *wake > now) {
    // Asleep until the widget's next scheduled change (rounded up, so the
    // change is due when the loop wakes).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    // At least 1 ms (rounding up already makes a due change wait at least that) and at most 2^30
    // ms.
    timeout = static_cast<int>(std::clamp<long long>(left, 1, 1 << 30));
  }
  if (atspi_ && atspi_due_ && atspi_->wants_tree()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(atspi_published_at_ +
                                                                   ATSPI_PUBLISH_INTERVAL - now)
                          .count();
    const int due = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    // -1 means wait with no end, so the publish deadline is taken as it stands; otherwise the
    // earlier of the two.
    timeout = timeout < 0 ? due : std::min(timeout, due);
  }
  // run_screenshot passes its deadline here, so no wait outlasts it.
  if (until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
    const int cap = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    timeout = timeout < 0 ? cap : std::min(timeout, cap);
  }

  const bool sdl_events = waker_->sdl_event_type() != 0;
  // SDL_WaitEvent returns 0 on error or timeout; only the event it returns is handled here, and
  // the rest are taken by the polling loop below.
  if (sdl_waits_) {
    SDL_Event event;
    const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
    if (got != 0) handle_sdl_event(event);
  } else if (timeout != 0) {
    pollfd fd{waker_->fd(), POLLIN, 0};
    ::poll(&fd, 1, timeout);
  }
  // Drained after the wait and before the flags are read: a wake from before this point is
  // reflected in the flags checked below, and one after it leaves the eventfd readable so the next
  // wait returns at once.
  waker_->drain();
  if (sdl_events) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handle_sdl_event(event);
  }
  // Under the poll() wait, SIGINT and SIGTERM arrive through g_signal_quit.
  if (quit_requested_ || g_signal_quit) quit_ = true;
  // take_woke() clears the watcher's flag; document_woke_ stays set until update() runs sync().
  if (watcher_ && watcher_->take_woke()) document_woke_ = true;
  take_desktop_scheme();

  // Both callbacks do nothing while no automation server is set.
  const auto send = [this](std::uint64_t connection, std::string line) {
    if (automation_ != nullptr) automation_->send(connection, std::move(line));
  };
  const auto finish = [this](std::uint64_t connection) {
    if (automation_ != nullptr) automation_->finish(connection);
  };
  if (automation_ != nullptr) {
    for (AutomationIncoming& incoming : automation_->take())
      dispatcher_.receive(std::move(incoming));
  }
  // The first run answers requests that can be answered now; the second, after the frame, answers
  // deferred ones.
  dispatcher_.run(send, finish);
  serve_accessibility_bridge();

  now = std::chrono::steady_clock::now();
  // Once quitting, no further frame is drawn.
  if (!quit_ && frame_wanted(now)) update(now);
  // Deferred answers (settle) see the frame just drawn.
  dispatcher_.run(send, finish);
  // A fresh time, since drawing may have taken a while.
  publish_accessibility(std::chrono::steady_clock::now());
}

void EventLoop::update(Instant now) {
  // Overlays first, so what a finished verb changed is synchronised below.
  save_prompt_.poll(SavePromptQueue::global());
  // The palette's running verb advances before sync() so what it changed is picked up below.
  if (palette_.is_open()) palette_.tick(palette_runner());
  if (document_ != nullptr) {
    // document_woke_ is cleared before rearm(), so a wake arriving after this sets it again for
    // the next step.
    if (document_->sync()) dirty_ = true;
    document_woke_ = false;
    if (watcher_) watcher_->rearm();
    // The widget is synchronised on every update, whether or not sync() reported a change.
    widget_->synchronise(document_->document());
    if (document_notice_.set(document_->notice())) atspi_due_ = true;
  }
  // A theme requested by the widget is applied before drawing, so this frame already uses it.
  if (const auto choice = widget_->take_theme_request()) set_theme_choice(*choice);
  draw_frame(now);
  // Commit comes after the frame, so the drawn state is what gets committed.
  if (widget_->take_commit_request() && document_ != nullptr) document_->commit();
  if (widget_->take_quit_request()) quit_ = true;
  if (window_ != nullptr) {
    // Cursor and IME rectangle come from the layout just drawn.
    window_->set_cursor(widget_->cursor());
    window_->set_ime_rect(widget_->ime_rect());
  }
}

void EventLoop::draw_frame(Instant now) {
  // Recorded at the start, so step() paces frames from the start of this one.
  last_frame_at_ = now;
  const Rect logical = area();
  widget_->layout(logical, now);
  int pixel_w = 0, pixel_h = 0;
  double scale = 1.0;
  if (window_ != nullptr) {
    std::tie(pixel_w, pixel_h) = window_->pixel_size();
    scale = window_->scale();
  } else {
    // Headless, the logical size is rounded up to whole pixels, at least 1: 1280.4 wide gives
    // 1281.
    pixel_w = std::max(1, static_cast<int>(std::ceil(logical.width())));
    pixel_h = std::max(1, static_cast<int>(std::ceil(logical.height())));
  }
  // The surface is kept while its pixel size matches and recreated after a resize.
  if (frame_ == nullptr || cairo_image_surface_get_width(frame_) != pixel_w ||
      cairo_image_surface_get_height(frame_) != pixel_h) {
    if (frame_ != nullptr) cairo_surface_destroy(frame_);
    frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_w, pixel_h);
  }
  // Drawing happens in logical units: with scale 2, a 640-wide logical rectangle covers 1280
  // pixels.
  cairo_surface_set_device_scale(frame_, scale, scale);
  cairo_t* cr = cairo_create(frame_);
  const Color& bg = theme_.colors.background;
  // SOURCE replaces every pixel with the opaque background, wiping the previous frame; OVER then
  // blends normally.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, 1.0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  {
    // The scene lives in its own block so it is destroyed before cairo_destroy(cr).
    std::unique_ptr<Scene> scene = make_cairo_scene(cr, *renderer_);
    widget_->draw(*scene, *renderer_, theme_);
    widget_->draw_overlay(*scene, *renderer_, theme_);
    // Drawing order is stacking order: the notice sits over the widget, the palette over the
    // notice, the save prompt over all.
    document_notice_.draw(*scene, *renderer_, theme_, logical);
    palette_.draw(*scene, *renderer_, theme_, logical);
    save_prompt_.draw(*scene, *renderer_, theme_, logical);
  }
  cairo_destroy(cr);
  // Flushed so present() and PNG writing read finished pixels.
  cairo_surface_flush(frame_);
  if (window_ != nullptr) window_->present(frame_);
  ++frames_drawn_;
  // Every frame may change the tree, so a publish becomes due.
  atspi_due_ = true;
  dirty_ = false;
  // A frame drawn while the widget still wanted frames is followed by one
  // more once it no longer does, so the last frame shows the settled state.
  // Outstanding work (busy) draws nothing until its waker says it is done.
  last_frame_unsettled_ = widget_->needs_frame(now);
}

std::expected<void, std::string> EventLoop::write_png(const std::string& path) {
  const auto now = std::chrono::steady_clock::now();
  // A frame is drawn first when none exists or one is wanted, so the file shows the current state.
  if (frame_ == nullptr || frame_wanted(now)) update(now);
  const cairo_status_t status = cairo_surface_write_to_png(frame_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected("write " + path + ": " + cairo_status_to_string(status));
  }
  return {};
}

namespace {

// Installs the signal handlers for the poll() wait and restores the
// previous ones when the loop ends.
class QuitSignals {
 public:
  // Installed only when step() waits in poll(); the handler writes to the waker's eventfd, and the
  // flag is reset so an earlier run's signal does not end this one.
  QuitSignals(bool install, int fd) : installed_(install) {
    if (!installed_) return;
    g_signal_quit = 0;
    g_signal_fd = fd;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  // Restores the handlers that were in place before, and stops the handler writing to the fd.
  ~QuitSignals() {
    if (!installed_) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_fd = -1;
  }

 private:
  bool installed_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

// Signal handlers and the save prompt queue's waker last only as long as this call; the first
// update draws a frame before the first wait.
int EventLoop::run() {
  QuitSignals signals(!sdl_waits_, waker_->fd());
  // Save dialogs without a desktop portal are asked here, in the window.
  SavePromptQueue::global().attach([waker = waker_.get()] { waker->wake(); });
  quit_ = false;
  update(std::chrono::steady_clock::now());
  while (!quit_) step();
  SavePromptQueue::global().detach();
  return 0;
}

// Steps until a settled frame or the deadline, then writes whatever frame exists; step(deadline)
// keeps each wait from passing the deadline.
int EventLoop::run_screenshot(const std::string& path, std::chrono::milliseconds cap) {
  QuitSignals signals(!sdl_waits_, waker_->fd());
  const auto deadline = std::chrono::steady_clock::now() + cap;
  quit_ = false;
  update(std::chrono::steady_clock::now());
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (quit_ || settled(now)) break;
    // Checked after settled(), so a frame that settles right at the deadline is not reported as
    // late.
    if (now >= deadline) {
      log("screenshot: the window did not settle within " + std::to_string(cap.count()) +
          " ms; writing the current frame");
      break;
    }
    step(deadline);
  }
  // Fails only when the PNG cannot be written; a window that never settled still returns 0.
  if (auto written = write_png(path); !written) {
    log(written.error());
    return 1;
  }
  return 0;
}

}  // namespace vumo_ui
