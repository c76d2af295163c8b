// host/portal/color_scheme.cpp
//
// The watcher's thread: a private session-bus connection on a main context
// of its own, a subscription to SettingChanged made before the first read
// (so a change in between is not lost), then ReadOne, or Read on portals
// that predate it. Replies and signals are handled in arrival order, so the
// last one seen is the desktop's current preference.
#include "host/portal/color_scheme.h"

#include <gio/gio.h>
#include <pthread.h>

#include <atomic>

#include "host/portal/session_bus.h"

namespace vumo_ui {

namespace {

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char SETTINGS_INTERFACE[] = "org.freedesktop.portal.Settings";
constexpr char APPEARANCE[] = "org.freedesktop.appearance";
constexpr char COLOR_SCHEME[] = "color-scheme";

}  // namespace

std::optional<ColorScheme> color_scheme_from_variant(void* value) {
  auto* v = static_cast<GVariant*>(value);
  if (v == nullptr) return std::nullopt;
  // Read wraps the value in one more variant than ReadOne; unwrap them all.
  GVariant* inner = g_variant_ref(v);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<ColorScheme> out;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(inner)) {
      case 0:
        out = ColorScheme::NoPreference;
        break;
      case 1:
        out = ColorScheme::Dark;
        break;
      case 2:
        out = ColorScheme::Light;
        break;
      default:
        break;
    }
  }
  g_variant_unref(inner);
  return out;
}

struct ColorSchemeWatcher::State {
  std::mutex mutex;
  std::optional<ColorScheme> latest;  // guarded by mutex
  std::atomic<bool> stopping{false};
  GMainContext* context = nullptr;  // constant after start

  // Watcher thread.
  std::function<void()> wake;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  int outstanding = 0;  // calls whose callback has not run yet

  void deliver(std::optional<ColorScheme> scheme) {
    if (!scheme) return;
    {
      std::lock_guard lock(mutex);
      latest = scheme;
    }
    if (wake) wake();
  }
};

namespace {

void on_read(GObject* source, GAsyncResult* result, gpointer data);

}  // namespace

std::unique_ptr<ColorSchemeWatcher> ColorSchemeWatcher::start(
    std::optional<std::string> bus_address, std::function<void()> wake) {
  std::unique_ptr<ColorSchemeWatcher> watcher(new ColorSchemeWatcher());
  watcher->bus_address_ = std::move(bus_address);
  watcher->wake_ = std::move(wake);
  watcher->state_ = std::make_shared<State>();
  watcher->state_->context = g_main_context_new();
  watcher->state_->wake = watcher->wake_;
  ColorSchemeWatcher* raw = watcher.get();
  watcher->thread_ = std::thread([raw] { raw->run(); });
  pthread_setname_np(watcher->thread_.native_handle(), "vumo-theme");
  return watcher;
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
  state_->stopping = true;
  g_main_context_wakeup(state_->context);
  if (thread_.joinable()) thread_.join();
  g_main_context_unref(state_->context);
}

std::optional<ColorScheme> ColorSchemeWatcher::take() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->latest, std::nullopt);
}

namespace {

struct ReadCall {
  std::shared_ptr<ColorSchemeWatcher::State> state;
  bool one = true;  // ReadOne; Read on the retry
};

void start_read(const std::shared_ptr<ColorSchemeWatcher::State>& state, bool one) {
  ++state->outstanding;
  g_dbus_connection_call(state->connection, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE,
                         one ? "ReadOne" : "Read", g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, state->cancellable,
                         on_read, new ReadCall{state, one});
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadCall> call(static_cast<ReadCall*>(data));
  --call->state->outstanding;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // Portals before ReadOne know only Read; anything else means no
    // preference can be had here, which is no error worth a word.
    if (old_portal && call->one && !call->state->stopping) start_read(call->state, false);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  call->state->deliver(color_scheme_from_variant(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  auto* state = static_cast<ColorSchemeWatcher::State*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::string_view(name_space) == APPEARANCE && std::string_view(key) == COLOR_SCHEME) {
    state->deliver(color_scheme_from_variant(value));
  }
  g_variant_unref(value);
}

}  // namespace

void ColorSchemeWatcher::run() {
  GMainContext* context = state_->context;
  g_main_context_push_thread_default(context);
  auto connection = open_session_bus(bus_address_);
  if (connection) {
    state_->connection = *connection;
    const guint subscription = g_dbus_connection_signal_subscribe(
        state_->connection, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH,
        APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, state_.get(), nullptr);
    state_->cancellable = g_cancellable_new();
    start_read(state_, true);
    while (!state_->stopping) g_main_context_iteration(context, TRUE);
    g_cancellable_cancel(state_->cancellable);
    g_dbus_connection_signal_unsubscribe(state_->connection, subscription);
    // A cancelled call still completes, promptly, on this context.
    while (state_->outstanding > 0) g_main_context_iteration(context, TRUE);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->cancellable);
    state_->cancellable = nullptr;
    g_object_unref(state_->connection);
    state_->connection = nullptr;
  }
  g_main_context_pop_thread_default(context);
}

}  // namespace vumo_ui
