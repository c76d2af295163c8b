// host/portal/session_bus.cpp
//
// Private bus connections for host threads.
#include "host/portal/session_bus.h"

#include <gio/gio.h>

namespace vumo_ui {

// A null error gives "unknown error"; the error is freed, so the caller must not use it
// afterwards.
std::string take_gerror(GError* error) {
  if (error == nullptr) return "unknown error";
  // Stripping removes the remote D-Bus error name from the message in place, leaving only the
  // readable text.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

base::Result<GDBusConnection*> open_bus(const std::string& address) {
  // Autolaunching a bus would start a daemon on an X display behind our back.
  if (address.empty() || address.starts_with("autolaunch:")) return base::fail("no session bus");
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // take_gerror frees the error while building the message.
  if (connection == nullptr) return base::fail("cannot reach the bus: " + take_gerror(error));
  // With exit-on-close off, losing the bus closes this connection but does not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

base::Result<GDBusConnection*> open_session_bus(const std::optional<std::string>& address) {
  if (address) return open_bus(*address);
  GError* error = nullptr;
  gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without an address the error text comes from GLib; with one, the copy lets the GLib string be
  // freed before connecting.
  if (found == nullptr) return base::fail("no session bus: " + take_gerror(error));
  const std::string text = found;
  g_free(found);
  return open_bus(text);
}

}  // namespace vumo_ui
