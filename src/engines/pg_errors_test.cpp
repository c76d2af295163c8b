// libpq's failure messages → the texts users see.
#include "engines/pg_errors.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

TEST(PgErrorsTest, ConnectFailuresByKind) {
  struct Case {
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
       "failed for user \"u\"\n",
       "db error"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"x\" does not "
       "exist\n",
       "db error"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password "
       "supplied\n",
       "invalid configuration"},
      {"invalid port number: \"99999\"\n", "invalid configuration"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: SCRAM authentication requires "
       "libpq version 10 or above\n",
       "authentication error"},
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?\n",
       "error connecting to server"},
      {"connection to server at \"192.0.2.1\", port 5432 failed: timeout expired\n",
       "error connecting to server"},
      {"could not translate host name \"nowhere.invalid\" to address: Name or service not known\n",
       "error connecting to server"},
  };
  for (const Case& c : cases) EXPECT_EQ(pg_connect_error_text(c.message), c.text) << c.message;
}

TEST(PgErrorsTest, FailuresOnAnOpenConnectionByKind) {
  struct Case {
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n\tbefore or while processing the request.\n",
       "connection closed"},
      {"no connection to the server\n", "connection closed"},
      {"could not receive data from server: Connection reset by peer\n",
       "error communicating with the server"},
      {"could not send data to server: Broken pipe\n", "error communicating with the server"},
      {"lost synchronization with server: got message type \"x\", length 12\n",
       "unexpected message from server"},
      {"message type 0x5a arrived from server while idle\n", "unexpected message from server"},
      {"insufficient data in \"D\" message\n", "error parsing response from server"},
  };
  for (const Case& c : cases) EXPECT_EQ(pg_io_error_text(c.message), c.text) << c.message;
  EXPECT_EQ(pg_error_text(nullptr, nullptr), "error communicating with the server");
}

}  // namespace
}  // namespace db_client
