/*
 * Exercises lookup, store and clear in three states: no bus at all, a private keyring that is
 * ready, and that same keyring after its default collection is locked. The last two share one
 * keyring per process through shared_keyring(), so stored items carry from test to test. Each
 * failure case runs all three calls and expects one message from each of them.
 */
#include "host/keyring/keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/keyring/keyring_test_support.h"

namespace vumo_ui::keyring {
namespace {

// Every test uses this key; `other` below differs only in its value, so it checks that two keys
// with the same schema and attribute stay apart.
const SecretKey KEY{"so.vumo.keyring-test.Password", "connection-id",
                    "0b7c1c9e-3d5b-4c1a-9f0e-2a6b8e1d4c3f"};

// Drops the found value so that lookup can sit in one list of Status outcomes with store and
// clear.
base::Status status_of(const base::Result<std::optional<std::string>>& found) {
  if (!found) return std::unexpected(found.error());
  return {};
}

// What lookup() found; a failed lookup fails the test.
std::optional<std::string> found(const SecretKey& key) {
  auto r = lookup(key);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::nullopt;
}

// First in this file: it needs a process that has not reached a bus yet.
TEST(Keyring, NoKeyringAnswering) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  for (const base::Status& outcome :
       {status_of(lookup(KEY)), store(KEY, "label", "pw"), clear(KEY)}) {
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("No system keyring answers (")) << outcome.error();
  }
}

TEST(Keyring, StoreLookupReplaceAndClear) {
  ASSERT_TRUE(vumo_ui::testing::shared_keyring().ready());
  const SecretKey other{KEY.schema, KEY.attribute, "another-id"};
  ASSERT_EQ(found(KEY), std::optional<std::string>()) << "nothing stored yet";
  ASSERT_TRUE(store(KEY, "Database Client: Shop", "first"));
  // The secret is five bytes with a zero byte inside, which checks that store and lookup pass
  // lengths rather than stopping at the first zero.
  ASSERT_TRUE(store(other, "Database Client: Other", std::string("\xe2\x82\xac \0x", 5)));
  EXPECT_EQ(found(KEY), std::optional<std::string>("first"));
  ASSERT_TRUE(store(KEY, "Database Client: Shop", "second"));
  EXPECT_EQ(found(KEY), std::optional<std::string>("second")) << "replaced, not added";
  EXPECT_EQ(found(other), std::optional<std::string>(std::string("\xe2\x82\xac \0x", 5)));
  ASSERT_TRUE(clear(KEY));
  EXPECT_EQ(found(KEY), std::optional<std::string>());
  EXPECT_TRUE(clear(KEY)) << "clearing nothing succeeds";
  EXPECT_EQ(found(other), std::optional<std::string>(std::string("\xe2\x82\xac \0x", 5)));
}

// Last in this file: the keyring stays locked for the rest of the process.
TEST(Keyring, ALockedKeyringIsReportedNeverPrompted) {
  auto& keyring = vumo_ui::testing::shared_keyring();
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(store(KEY, "Database Client: Shop", "kept"));
  // Once the default collection is locked, store fails on the collection check, while lookup and
  // clear fail on the locked item `KEY` stored just above.
  ASSERT_TRUE(keyring.lock_default());
  for (const base::Status& outcome :
       {status_of(lookup(KEY)), store(KEY, "label", "pw"), clear(KEY)}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "The system keyring is locked");
  }
}

}  // namespace
}  // namespace vumo_ui::keyring
