// host/portal/file_portal_dbus.cpp
//
// The save and open dialogs through the desktop's file chooser portal: one
// private connection to the session bus per request, a subscription to the
// Response signal of the request object before the SaveFile (OpenFile) call (so a fast
// answer is not missed), then a wait on the thread's own main context until
// the response, the portal leaving the bus, or the receiver being dropped
// (in which case the dialog is closed).
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "host/portal/file_portal.h"

namespace vumo_ui {

namespace {

// The portal's well-known bus name and object path; the FileChooser call, the Response
// subscription, the Close call and the name watch all address the portal through these.
constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char REQUEST_INTERFACE[] = "org.freedesktop.portal.Request";

// Takes ownership of the error and frees it. A null error yields "unknown error". Remote D-Bus
// errors lose their "GDBus.Error:<name>: " prefix first, so a portal refusal reaches the reply as
// its bare text, for example "access denied by policy".
std::string take_message(GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// Errors that mean nobody offers the portal here, as opposed to a portal
// that refused the request.
bool portal_missing(const GError* error) {
  // A local timeout, such as call_timeout running out before the portal answers, is treated like
  // an absent portal rather than a refusal.
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_TIMED_OUT;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

// "(sa(us))" for one filter; 0 = glob pattern.
GVariant* filter_variant(const FileFilter& filter) {
  // Each glob is added with kind 0. For example, a filter named "CSV" with "*.csv" becomes ("CSV",
  // [(0, "*.csv")]). The result is a new floating variant that is left for the enclosing builder
  // or call to consume.
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  for (const auto& pattern : filter.patterns()) {
    g_variant_builder_add(&patterns, "(us)", 0u, pattern.c_str());
  }
  return g_variant_new("(sa(us))", filter.name().c_str(), &patterns);
}

// The options carry handle_token so the request object path can be computed before the call.
// current_name is sent only in Save mode, so an open dialog suggests no name. The first filter is
// also sent as current_filter.
GVariant* save_file_parameters(const SaveDialog& dialog, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (!dialog.accept_label.empty()) {
    g_variant_builder_add(&options, "{sv}", "accept_label",
                          g_variant_new_string(dialog.accept_label.c_str()));
  }
  if (dialog.mode == SaveDialog::Mode::Save && !dialog.suggested_name.empty()) {
    g_variant_builder_add(&options, "{sv}", "current_name",
                          g_variant_new_string(dialog.suggested_name.c_str()));
  }
  if (!dialog.filters.empty()) {
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    for (const auto& filter : dialog.filters) {
      g_variant_builder_add_value(&filters, filter_variant(filter));
    }
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    g_variant_builder_add(&options, "{sv}", "current_filter",
                          filter_variant(dialog.filters.front()));
  }
  // An empty parent-window string is passed, so the dialog is attached to no window identifier.
  return g_variant_new("(ssa{sv})", "", dialog.title.c_str(), &options);
}

// State shared by the Response and name-vanished callbacks and the loop in run(). All of them run
// on the session's own context and thread. results holds a reference taken in on_response and
// released by the session destructor.
struct Wait {
  bool answered = false;
  bool portal_gone = false;
  guint32 response = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  // Only the first well-typed Response counts; later or malformed signals are ignored, so results
  // is never overwritten or leaked.
  if (wait->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  wait->answered = true;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, &wait->results);
}

// GLib also reports a vanish when the name has no owner at the moment the watch starts. The flag
// then ends the wait at the next iteration.
void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<Wait*>(data)->portal_gone = true;
}

// Does nothing except wake the blocking iteration in run() every 200 ms. That way the abandoned
// check runs even while the bus is silent.
gboolean on_tick(gpointer) {
  return G_SOURCE_CONTINUE;
}

PickReply reply_from(const Wait& wait) {
  if (wait.response == 1) return PickReply::cancelled();
  if (wait.response != 0) return PickReply::error("the file chooser ended without a choice");
  const gchar** uris = nullptr;
  if (wait.results == nullptr || !g_variant_lookup(wait.results, "uris", "^a&s", &uris) ||
      uris == nullptr || uris[0] == nullptr) {
    g_free(uris);
    return PickReply::error("the file chooser returned no file");
  }
  GFile* file = g_file_new_for_uri(uris[0]);
  gchar* path = g_file_get_path(file);
  PickReply reply = path != nullptr ? PickReply::path(path)
                                    : PickReply::error(std::string("not a local file: ") + uris[0]);
  g_free(path);
  g_object_unref(file);
  g_free(uris);
  return reply;
}

// The request's object path as the portal derives it from our unique name
// and the token.
std::string request_path(GDBusConnection* connection, const std::string& token) {
  // For example, unique name ":1.42" with token "vumo_77_0" gives
  // "/org/freedesktop/portal/desktop/request/1_42/vumo_77_0".
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

class PortalSession {
 public:
  // A fresh context is pushed as the thread default before any subscription or watch. The signal
  // and watch callbacks are therefore dispatched only from the iterations in run(), on this
  // thread.
  explicit PortalSession(const PortalSettings& settings) : settings_(settings) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  ~PortalSession() {
    // Subscriptions and the watch are dropped before the connection closes. The context is drained
    // and popped only at the end, so their pending cleanups still find it.
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (wait_.results != nullptr) g_variant_unref(wait_.results);
    // Run what the unsubscriptions left behind before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  PickReply run(const PickContext& context) {
    std::string address;
    // A configured address skips the environment lookup, which is how the tests point the picker
    // at a private bus.
    if (settings_.bus_address) {
      address = *settings_.bus_address;
    } else {
      GError* error = nullptr;
      gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (found == nullptr)
        return PickReply::needs_prompt("no session bus: " + take_message(error));
      address = found;
      g_free(found);
    }
    // Autolaunching a bus would start a daemon on an X display behind our back.
    if (address.empty() || address.starts_with("autolaunch:")) {
      return PickReply::needs_prompt("no session bus");
    }
    GError* error = nullptr;
    // The connection is private and must be a message-bus connection. Registering with the bus
    // gives it the unique name that request_path needs.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      return PickReply::needs_prompt("cannot reach the session bus: " + take_message(error));
    }
    // A closed connection must not end the process; the wait loop detects it with
    // g_dbus_connection_is_closed instead.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    // The process id plus a process-wide counter keeps tokens of concurrent sessions distinct, for
    // example "vumo_4711_0" and then "vumo_4711_1".
    static std::atomic<unsigned> counter{0};
    const std::string token =
        "vumo_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    subscribe(request_path(connection_, token));

    // OpenFile is used only in Open mode; every other mode sends SaveFile. The parameters variant
    // is floating and consumed by the call. The timeout is call_timeout in milliseconds.
    GVariant* result = g_dbus_connection_call_sync(
        connection_, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.portal.FileChooser",
        context.dialog.mode == SaveDialog::Mode::Open ? "OpenFile" : "SaveFile",
        save_file_parameters(context.dialog, token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(settings_.call_timeout.count()), nullptr, &error);
    if (result == nullptr) {
      // The error is classified before take_message frees it.
      const bool missing = portal_missing(error);
      std::string text = take_message(error);
      if (missing)
        return PickReply::needs_prompt("the file chooser portal did not answer: " + text);
      return PickReply::error(text);
    }
    const gchar* handle = nullptr;
    // "&o" borrows the path from result, so it is copied into handle_path before result is
    // released.
    g_variant_get(result, "(&o)", &handle);
    const std::string handle_path = handle;
    g_variant_unref(result);
    // Older portals pick the path themselves.
    if (handle_path != subscribed_path_) subscribe(handle_path);
    // Watched only now: before the call the portal may not have been started
    // by the bus yet, and its absence then is no reason to give up.
    watch_ = g_bus_watch_name_on_connection(connection_, PORTAL_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            nullptr, on_portal_vanished, &wait_, nullptr);

    GSource* tick = g_timeout_source_new(200);
    g_source_set_callback(tick, on_tick, nullptr, nullptr);
    g_source_attach(tick, context_);
    // Stays closed when the loop ends through a vanished portal, a closed connection or
    // abandonment.
    PickReply reply = PickReply::closed();
    for (;;) {
      g_main_context_iteration(context_, TRUE);
      if (wait_.answered) {
        reply = reply_from(wait_);
        break;
      }
      if (wait_.portal_gone || g_dbus_connection_is_closed(connection_)) break;
      // When the receiver is dropped, the dialog is asked to close. The Close call's reply and
      // errors are ignored and it waits at most 2 s. The reply stays closed.
      if (context.abandoned && context.abandoned()) {
        g_dbus_connection_call_sync(connection_, PORTAL_NAME, handle_path.c_str(),
                                    REQUEST_INTERFACE, "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        break;
      }
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return reply;
  }

 private:
  void subscribe(const std::string& path) {
    // Replaces any earlier subscription, so at most one Response subscription is live and it
    // matches subscribed_path_.
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    subscribed_path_ = path;
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, PORTAL_NAME, REQUEST_INTERFACE, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait_, nullptr);
  }

  const PortalSettings settings_;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  // Zero means no subscription or watch is held; the destructor relies on this.
  guint subscription_ = 0;
  guint watch_ = 0;
  std::string subscribed_path_;
  // Passed by address as callback user data. The session is non-copyable and lives on the picker's
  // stack until after the unsubscriptions.
  Wait wait_;
};

}  // namespace

Picker desktop_portal_picker(PortalSettings settings) {
  // Settings are copied into the picker. Each call builds a new session, connection and context on
  // the calling thread and tears them down before returning.
  return [settings](const PickContext& context) {
    PortalSession session(settings);
    return session.run(context);
  };
}

}  // namespace vumo_ui
