// engines/sample_db.h
//
// The sample database: a small music store built afresh in memory on every
// connect of the sample connection, so that a new user can try everything
// without a server.
#pragma once

#include <string_view>

#include "engines/connection_config.h"

namespace db_client {

// The record of the sample connection: "Sample · chinook", SQLite, database
// "main", file ":memory:", a fresh random id, the sample flag set.
[[nodiscard]] ConnectionConfig sample_connection();

// The schema batch: tables, then indexes, then the view track_catalog.
[[nodiscard]] std::string_view sample_schema_sql();
// The data batch, inserted in the order genres, artists, albums, tracks,
// customers, invoices.
[[nodiscard]] std::string_view sample_data_sql();

}  // namespace db_client
