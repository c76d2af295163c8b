// session/saved_passwords.h
//
// Connection passwords the user asked to remember, in the desktop's
// keyring under the schema "so.vumo.db-client.Password" and the attribute
// "connection-id" (the connection's id). Nothing else of the program ever
// stores a password.
//
// Every call may wait for the keyring: call them on the worker, a probe or
// a Background thread, never on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/uuid.h"

namespace db_client {

// The remembered password of `id`; none when nothing is remembered; an
// error text when no keyring answers or it is locked.
[[nodiscard]] Result<std::optional<std::string>> read_saved_password(const Uuid& id);
// Remembers `password` for `connection` (labelled with its name).
[[nodiscard]] Status remember_password(const ConnectionConfig& connection,
                                       std::string_view password);
// Forgets the remembered password of `id`; success when there was none.
[[nodiscard]] Status forget_saved_password(const Uuid& id);

}  // namespace db_client
