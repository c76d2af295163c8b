// libpq's own failure messages → the lines users read. (What the server
// reports is checked against the real server in engine_pg_test.cpp.)
#include "engines/pg_errors.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

TEST(PgErrorsTest, LibpqMessagesAreTidiedNotReplaced) {
  struct Case {
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
       "failed for user \"bars\"\n",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL: password authentication "
       "failed for user \"bars\""},
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?\n",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\nIs the server "
       "running on that host and accepting TCP/IP connections?"},
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n\tbefore or while processing the request.\n",
       "server closed the connection unexpectedly\nThis probably means the server terminated "
       "abnormally\nbefore or while processing the request."},
      // Two spaces elsewhere are the message's own.
      {"could not translate host name \"a  b\" to address: Name or service not known\n",
       "could not translate host name \"a  b\" to address: Name or service not known"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pg_tidy_message(c.message), c.text) << c.message;
  // Nothing from either side still says something.
  EXPECT_EQ(pg_error_text(nullptr, nullptr), "the PostgreSQL client failed without a message");
}

}  // namespace
}  // namespace db_client
