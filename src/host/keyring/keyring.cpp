// host/keyring/keyring.cpp — lookup, store and clear over libsecret.
//
// The library's own convenience calls unlock a locked collection by asking
// the user through a system prompt, which would leave the calling thread
// waiting on a dialog nobody may see. Every path here looks at the lock
// state first and reports it instead.
#include "host/keyring/keyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace vumo_ui::keyring {
namespace {

using base::fail;

// Function-local static, built on first use. Each public call holds it for its whole body, so
// calls from several threads run one at a time.
std::mutex& keyring_mutex() {
  static std::mutex mutex;
  return mutex;
}

// ErrorPtr takes the GError left in an out-parameter, so it is freed on every return path,
// including after success.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Ref<T> owns the one reference that a sync getter returned.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// Frees the list and drops one reference on each item it holds, so every item a search returns is
// released together with the list.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

std::string text_of(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// A schema with the key's one attribute; the names must outlive its use.
SecretSchema schema_of(const SecretKey& key) {
  // Only attributes[0] is set; the zeroed rest ends the attribute list. SECRET_SCHEMA_NONE keeps
  // the schema name in matching, so keys with the same attribute under another schema stay
  // separate.
  SecretSchema schema{};
  schema.name = key.schema.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = key.attribute.c_str();
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

std::unique_ptr<GHashTable, TableUnref> attributes_of(const SecretKey& key) {
  // No destroy functions are given, so the table only borrows the key's strings and must not
  // outlive `key`.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>(key.attribute.c_str()),
                      const_cast<char*>(key.value.c_str()));
  return std::unique_ptr<GHashTable, TableUnref>(table);
}

base::Result<Ref<SecretService>> open_service() {
  GError* raw = nullptr;
  // SECRET_SERVICE_OPEN_SESSION opens a session up front, so secrets can be loaded and stored over
  // it.
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) return fail("No system keyring answers (" + text_of(error.get()) + ")");
  return Ref<SecretService>(service);
}

// The items under `key`, without unlocking any and with the secrets of the
// unlocked ones loaded.
base::Result<std::unique_ptr<GList, ListFree>> find_items(SecretService* service,
                                                          const SecretKey& key) {
  const SecretSchema schema = schema_of(key);
  auto attributes = attributes_of(key);
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(
      service, &schema, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  ErrorPtr error(raw);
  // The error is checked instead of the list, because a null GList is a valid search result that
  // means no items matched.
  if (error) return fail("The system keyring could not be searched: " + text_of(error.get()));
  return std::unique_ptr<GList, ListFree>(items);
}

// One shared text, so callers of all three calls can compare against a single message.
constexpr const char* LOCKED = "The system keyring is locked";

}  // namespace

// Walks the items in order and returns the first secret from an unlocked item. Locked items are
// only noted, so one locked item and one unlocked item still give a secret. Only locked items give
// LOCKED, and no items gives an empty optional.
base::Result<std::optional<std::string>> lookup(const SecretKey& key) {
  const std::lock_guard lock(keyring_mutex());
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(service->get(), key);
  if (!items) return std::unexpected(items.error());
  bool locked = false;
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    // Null when no secret was loaded for the item; the search moves on to the next one.
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built with an explicit length, so zero bytes inside the secret are kept.
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }
  if (locked) return fail(LOCKED);
  return std::optional<std::string>();
}

base::Status store(const SecretKey& key, std::string_view label, std::string_view secret) {
  const std::lock_guard lock(keyring_mutex());
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  GError* raw = nullptr;
  Ref<SecretCollection> collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return fail("The system keyring could not be opened: " + text_of(error.get()));
  if (!collection) return fail("The system keyring has no default collection to keep it in");
  // Checked before storing, so the store call never reaches a locked collection.
  if (secret_collection_get_locked(collection.get())) return fail(LOCKED);

  const SecretSchema schema = schema_of(key);
  auto attributes = attributes_of(key);
  // The explicit length carries every byte of the view, including zero bytes.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // Copied into a std::string because a string_view need not end in a zero byte, while the library
  // reads a C string.
  const std::string label_text(label);
  raw = nullptr;
  const gboolean stored = secret_service_store_sync(service->get(), &schema, attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                                    value, nullptr, &raw);
  // The store call has taken what it needs from the value, so this reference can be dropped.
  secret_value_unref(value);
  error.reset(raw);
  if (!stored) return fail("The system keyring did not keep it: " + text_of(error.get()));
  return {};
}

// The first pass checks every item before any is deleted, so a locked item leaves everything in
// place. The second pass stops at the first failed deletion, and any earlier deletions stay done.
// An empty search deletes nothing and succeeds.
base::Status clear(const SecretKey& key) {
  const std::lock_guard lock(keyring_mutex());
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(service->get(), key);
  if (!items) return std::unexpected(items.error());
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return fail(LOCKED);
  }
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    GError* raw = nullptr;
    const gboolean deleted =
        secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &raw);
    ErrorPtr error(raw);
    if (!deleted) return fail("The system keyring did not forget it: " + text_of(error.get()));
  }
  return {};
}

}  // namespace vumo_ui::keyring
