// host/portal/session_bus.h
//
// A private connection to the desktop's session bus for the host's own
// threads (portals, the accessibility bus look-up). A private connection
// keeps each thread's signals and replies on that thread's main context.
// Never autolaunches a bus: without one, the caller gets an error text and
// does without.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace vumo_ui {

// Opens a private message-bus connection to `address`, or to the session bus
// (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus) when none is given.
// Blocks while connecting: call it on a host thread, never the UI thread.
// The caller owns the connection (g_object_unref); exit-on-close is off.
[[nodiscard]] base::Result<GDBusConnection*> open_session_bus(
    const std::optional<std::string>& address = std::nullopt);

// Opens a private connection to a bus at `address` (any D-Bus address).
[[nodiscard]] base::Result<GDBusConnection*> open_bus(const std::string& address);

// The error's message with a remote error's name stripped; frees the error.
[[nodiscard]] std::string take_gerror(GError* error);

}  // namespace vumo_ui
