// session/saved_passwords.cpp — the program's keys in the system keyring.
#include "session/saved_passwords.h"

#include "host/keyring/keyring.h"

namespace db_client {
namespace {

// Every call builds the same key from the schema name, the attribute and the id's text, so
// storing, looking up and clearing for one id reach the same secret.
vumo_ui::keyring::SecretKey key_of(const Uuid& id) {
  return {"so.vumo.db-client.Password", "connection-id", id.to_string()};
}

}  // namespace

Result<std::optional<std::string>> read_saved_password(const Uuid& id) {
  return vumo_ui::keyring::lookup(key_of(id));
}

// Only the label carries the connection's name; the key uses its id alone, so a renamed connection
// keeps its password.
Status remember_password(const ConnectionConfig& connection, std::string_view password) {
  return vumo_ui::keyring::store(key_of(connection.id), "Database Client: " + connection.name,
                                 password);
}

Status forget_saved_password(const Uuid& id) {
  return vumo_ui::keyring::clear(key_of(id));
}

}  // namespace db_client
