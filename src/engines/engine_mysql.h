// engines/engine_mysql.h
//
// The MySQL engine's pieces beyond connect_mysql (engine.h). A cancel
// handle is a copy of the session's connection options plus the server's id
// for the session; cancel() may be called from any thread and never blocks:
// it starts a detached "db-mysql-cancel" thread that opens its own session
// with the copied options, sends "KILL QUERY {id}" and closes, ignoring every
// failure.
#pragma once

#include <memory>

#include "engines/engine.h"
#include "engines/mysql_client.h"

namespace db_client {

[[nodiscard]] std::shared_ptr<CancelHandle> make_mysql_cancel_handle(mysql::ConnectOptions options,
                                                                     unsigned long connection_id);

}  // namespace db_client
