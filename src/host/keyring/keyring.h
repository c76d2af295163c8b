// host/keyring/keyring.h
//
// Secrets kept in the desktop's keyring through the Secret Service API
// (libsecret: GNOME Keyring, KeePassXC, KWallet). A secret is found by an
// application's schema name and one attribute, e.g. the schema
// "so.vumo.db-client.Password" with "connection-id" = the connection's id.
//
// Every call talks to the keyring over the session bus and may wait for it:
// call them on a thread that may block, never on the UI thread. Calls from
// several threads are serialised. Nothing here ever asks the user (no
// unlock prompt): a locked keyring is reported as such.
//
// Failures are texts a user can read: "No system keyring answers (…)",
// "The system keyring is locked", or the keyring's own message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vumo_ui::keyring {

struct SecretKey {
  std::string schema;     // e.g. "so.vumo.db-client.Password"
  std::string attribute;  // e.g. "connection-id"
  std::string value;      // e.g. the connection's id
};

// The secret stored under `key`; none when nothing is stored.
[[nodiscard]] base::Result<std::optional<std::string>> lookup(const SecretKey& key);
// Stores `secret` under `key` in the default collection, replacing an
// earlier one; `label` is what keyring managers show for it.
[[nodiscard]] base::Status store(const SecretKey& key, std::string_view label,
                                 std::string_view secret);
// Removes what is stored under `key`; success when nothing was stored.
[[nodiscard]] base::Status clear(const SecretKey& key);

}  // namespace vumo_ui::keyring
