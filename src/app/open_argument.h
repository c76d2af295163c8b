// app/open_argument.h
//
// What `db-client ARGUMENT` opens: the path of a SQLite database file, or a
// server address postgresql://user@host:port/database (also postgres://)
// or mysql://user@host:port/database (also mariadb://). The connection is
// added to the list unless an entry already points at the same database,
// then connected; a server asks for its password as any saved connection.
//
// An address carrying a password is refused: the command line of a running
// program can be read by every user of the machine.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engines/connection_config.h"
#include "engines/result.h"

namespace db_client {

// The connection the argument describes, under a fresh id and the
// suggested name; or why it cannot be opened (a password in the address,
// a malformed address, a missing file, a field the input checks refuse).
[[nodiscard]] Result<ConnectionConfig> connection_from_argument(std::string_view argument);

// The index of the entry that points at the same database as `wanted`: the
// same file for SQLite; the same engine, host, port, database and user for
// the servers.
[[nodiscard]] std::optional<std::size_t> find_same_target(
    const std::vector<ConnectionConfig>& entries, const ConnectionConfig& wanted);

}  // namespace db_client
