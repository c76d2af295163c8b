// host/atspi/atspi_bridge.cpp
//
// The bridge's thread: finding the accessibility bus, registering one GDBus
// subtree under /org/a11y/atspi/accessible (every object of the current
// snapshot, plus the application root) and the cache object, embedding in
// the registry's desktop, then serving calls from the current snapshot and
// turning each new snapshot into events. Calls that act on the program are
// answered later, when the UI thread reports what it did.
#include "host/atspi/atspi_bridge.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdlib>
#include <string_view>

#include "host/atspi/atspi_shared.h"
#include "host/portal/session_bus.h"

namespace vumo_ui {

using atspi::Snapshot;

namespace {

// `BUS_NAME` serves as both the destination and the interface of the GetAddress call.
constexpr char BUS_NAME[] = "org.a11y.Bus";
constexpr char BUS_PATH[] = "/org/a11y/bus";
constexpr char REGISTRY[] = "org.a11y.atspi.Registry";

// The accessibility bus's address from the session bus; none without one.
std::optional<std::string> accessibility_bus_address(const AtspiSettings& settings) {
  auto session = open_session_bus(settings.session_bus);
  if (!session) return std::nullopt;
  GError* error = nullptr;
  // Synchronous call with a 5000 ms timeout. An empty address is treated as no address.
  GVariant* reply = g_dbus_connection_call_sync(*session, BUS_NAME, BUS_PATH, BUS_NAME,
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  std::optional<std::string> address;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    // The "&s" format borrows the text from `reply`, so it is copied into `address` before the
    // unref.
    g_variant_get(reply, "(&s)", &text);
    if (text != nullptr && *text != '\0') address = text;
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  // The session connection is closed and released whether or not the call succeeded.
  g_dbus_connection_close_sync(*session, nullptr, nullptr);
  g_object_unref(*session);
  return address;
}

void on_embedded(GObject* source, GAsyncResult* result, gpointer data) {
  // `data` is the heap-allocated shared_ptr created for the Embed call; it keeps Shared alive
  // until the reply arrives and is deleted on every outcome. On failure the desktop name and path
  // are left as they were.
  auto* shared = static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) {
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply, "((&s&o))", &name, &path);
    (*shared)->desktop_name = name;
    (*shared)->desktop_path = path;
    g_variant_unref(reply);
  }
  delete shared;
}

// Builds the "(siiva{sv})" event body: the detail text, two integers, a variant and an empty
// property dict. An Int variant is parsed from `any_text` with atoi, and an empty text gives 0. A
// Ref variant pairs this connection's unique name with the path held in `any_text`. The null
// destination makes the signal a broadcast.
void emit(AtspiBridge::Shared& s, const atspi::Event& e) {
  GVariant* any = nullptr;
  switch (e.any) {
    case atspi::Event::Any::Int:
      any = g_variant_new_int32(e.any_text.empty() ? 0 : std::atoi(e.any_text.c_str()));
      break;
    case atspi::Event::Any::Text:
      any = g_variant_new_string(e.any_text.c_str());
      break;
    case atspi::Event::Any::Ref:
      any = g_variant_new("(so)", s.unique_name.c_str(), e.any_text.c_str());
      break;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(
      s.bus, nullptr, e.path.c_str(), e.interface.c_str(), e.member.c_str(),
      g_variant_new("(siiva{sv})", e.detail.c_str(), e.detail1, e.detail2, any, &properties),
      nullptr);
}

void take_pending(AtspiBridge::Shared& s) {
  std::optional<AtspiBridge::Shared::Published> published;
  std::vector<std::pair<std::uint64_t, bool>> answers;
  {
    // Swaps the pending data out under the lock and works without it, so `publish` and `answer` on
    // the UI thread never wait on D-Bus work. Because `publish` overwrites `pending`, only the
    // latest snapshot is diffed.
    std::lock_guard lock(s.mutex);
    published.swap(s.pending);
    answers.swap(s.answers);
  }
  if (published) {
    auto next = std::make_unique<Snapshot>(std::move(published->tree), published->active,
                                           published->origin);
    const std::vector<atspi::Event> events = atspi::diff(s.current.get(), *next);
    // Calls made while the events go out see the new tree.
    s.current = std::move(next);
    for (const atspi::Event& e : events) emit(s, e);
  }
  // Answers whose token is not waiting are skipped. Each invocation is answered once and then
  // erased.
  for (const auto& [token, handled] : answers) {
    auto it = s.waiting.find(token);
    if (it == s.waiting.end()) continue;
    g_dbus_method_invocation_return_value(it->second, g_variant_new("(b)", handled));
    s.waiting.erase(it);
  }
}

void run(const std::shared_ptr<AtspiBridge::Shared>& shared) {
  AtspiBridge::Shared& s = *shared;
  // Making the context the thread default lets GDBus calls and callbacks started on this thread be
  // dispatched here.
  g_main_context_push_thread_default(s.context);
  const char* disabled = std::getenv("NO_AT_BRIDGE");
  std::optional<std::string> address;
  // Only the exact value "1" disables the bridge; any other value still looks the bus up.
  if (disabled == nullptr || std::string_view(disabled) != "1") {
    address = accessibility_bus_address(s.settings);
  }
  atspi::Registration registration;
  // Without an address, a bus or a registration, the loop never runs, `registered` stays false and
  // the thread returns.
  if (address) {
    if (auto bus = open_bus(*address)) {
      s.bus = *bus;
      s.unique_name = g_dbus_connection_get_unique_name(s.bus);
      registration = atspi::register_objects(s.bus, shared);
    }
  }
  if (registration) {
    s.registered->store(true);
    // Into the desktop, as its child.
    g_dbus_connection_call(s.bus, REGISTRY, atspi::ROOT_PATH, "org.a11y.atspi.Socket", "Embed",
                           g_variant_new("((so))", s.unique_name.c_str(), atspi::ROOT_PATH),
                           G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                           on_embedded, new std::shared_ptr<AtspiBridge::Shared>(shared));
    // The loop is woken for a snapshot, an answer, or to stop.
    if (s.wake) s.wake();
    // Each iteration blocks until something wakes the context, then takes whatever snapshot and
    // answers were queued.
    while (!s.stopping) {
      g_main_context_iteration(s.context, TRUE);
      take_pending(s);
    }
    // On stop, any call still waiting is answered FALSE so the caller is not left without a reply.
    for (auto& [token, invocation] : s.waiting) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }
    s.waiting.clear();
    atspi::unregister_objects(s.bus, registration);
  }
  if (s.bus != nullptr) {
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    // Draining the context after the close lets callbacks that the close causes, such as a pending
    // Embed reply, run and free their data before the connection is released.
    while (g_main_context_iteration(s.context, FALSE)) {
    }
    g_object_unref(s.bus);
    s.bus = nullptr;
  }
  g_main_context_pop_thread_default(s.context);
}

}  // namespace

std::unique_ptr<AtspiBridge> AtspiBridge::start(AtspiSettings settings,
                                                std::function<void()> wake) {
  // Shared points at the bridge's own `registered_` flag. This stays valid because the destructor
  // joins the thread before that member is destroyed.
  std::unique_ptr<AtspiBridge> bridge(new AtspiBridge());
  bridge->shared_ = std::make_shared<Shared>();
  bridge->shared_->settings = std::move(settings);
  bridge->shared_->wake = std::move(wake);
  bridge->shared_->registered = &bridge->registered_;
  // The context is created before the thread starts, so the destructor and `publish` can always
  // wake it.
  bridge->shared_->context = g_main_context_new();
  bridge->thread_ = std::thread([shared = bridge->shared_] { run(shared); });
  // "vumo-atspi" is within the 15-character limit that pthread_setname_np imposes on Linux.
  pthread_setname_np(bridge->thread_.native_handle(), "vumo-atspi");
  return bridge;
}

AtspiBridge::~AtspiBridge() {
  // Setting the flag and then waking the context lets the blocking iteration return and the loop
  // see `stopping`. The context is unreffed only after the thread has finished with it.
  shared_->stopping = true;
  g_main_context_wakeup(shared_->context);
  if (thread_.joinable()) thread_.join();
  g_main_context_unref(shared_->context);
}

void AtspiBridge::publish(AccessNode tree, bool window_active, Point origin) {
  {
    std::lock_guard lock(shared_->mutex);
    // Replaces any snapshot the bridge thread has not yet taken.
    shared_->pending = Shared::Published{std::move(tree), window_active, origin};
  }
  g_main_context_wakeup(shared_->context);
}

std::vector<AtspiRequest> AtspiBridge::take_requests() {
  std::lock_guard lock(shared_->mutex);
  // Hands the UI thread every queued request and leaves the queue empty.
  return std::exchange(shared_->requests, {});
}

void AtspiBridge::answer(std::uint64_t token, bool handled) {
  {
    std::lock_guard lock(shared_->mutex);
    // The token is matched later on the bridge thread; a token with no waiting call is dropped
    // there.
    shared_->answers.emplace_back(token, handled);
  }
  g_main_context_wakeup(shared_->context);
}

}  // namespace vumo_ui
