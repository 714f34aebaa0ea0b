// The secret store on the Secret Service (GNOME Keyring, KWallet, …) through libsecret's
// object API: SecretService, SecretCollection and SecretItem. Searches include locked items
// (SECRET_SEARCH_ALL) so that a locked collection is seen as locked instead of looking empty, and
// nothing is unlocked unless the caller allows the user to be involved.
//
// How the Secret Service's answers become status codes:
// - no matching item, or the item vanished between search and use (NoSuchObject): itemNotFound;
// - a matching item or the default collection is locked and interaction is off: the call stops
//   before touching it with interactionNotAllowed (IsLocked from the service maps the same way);
// - interaction is on and the unlock prompt was dismissed or failed, so something stays locked:
//   authFailed;
// - no session bus, no Secret Service on it, or the service stopped answering: notAvailable;
// - no default collection to add to: noDefaultKeychain;
// - an item with the same attributes exists already when adding: duplicateItem;
// - anything else the service reports: internalError.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/secret_store.hpp"

namespace tessavue {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A list of SecretItem references, as searches return them.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A list that borrows its elements (for unlock requests).
struct ListFree {
  void operator()(GList* list) const { g_list_free(list); }
};
using BorrowedList = std::unique_ptr<GList, ListFree>;

SecretStatus statusOf(const GError* error, bool allowInteraction) {
  if (error == nullptr) return secret_status::internalError;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    return allowInteraction ? secret_status::authFailed : secret_status::interactionNotAllowed;
  }
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
    return secret_status::itemNotFound;
  }
  if (error->domain == G_IO_ERROR) return secret_status::notAvailable;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return secret_status::notAvailable;
      default:
        break;
    }
  }
  return secret_status::internalError;
}

GHashTablePtr attributeTable(const SecretAttributes& attributes) {
  GHashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
  }
  return table;
}

class LibsecretSecretStore final : public SecretStore {
 public:
  LibsecretSecretStore(std::string name, std::vector<std::string> names)
      : schemaName(std::move(name)), attributeNames(std::move(names)) {
    std::memset(&schema, 0, sizeof schema);
    schema.name = schemaName.c_str();
    // Lookups match the attributes only, so items stored by other tools are found too.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // libsecret's schema holds at most 32 attributes, the last entry ending the list.
    constexpr std::size_t schemaAttributeSlots = 31;
    for (std::size_t i = 0; i < attributeNames.size() && i < schemaAttributeSlots; ++i) {
      schema.attributes[i].name = attributeNames[i].c_str();
      schema.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }
  }

  SecretSearchResult search(const SecretAttributes& query, bool allowInteraction) override {
    GObjectPtr<SecretService> service;
    if (const auto status = connect(service); status != secret_status::success) return {status, {}};
    ItemList items;
    if (const auto status = accessibleItems(service.get(), query, allowInteraction, items);
        status != secret_status::success) {
      return {status, {}};
    }
    SecretSearchResult result;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      auto* item = static_cast<SecretItem*>(entry->data);
      SecretItemAttributes info;
      if (GHashTablePtr attributes{secret_item_get_attributes(item)}) {
        GHashTableIter iterator;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, attributes.get());
        while (g_hash_table_iter_next(&iterator, &name, &value)) {
          info.attributes.emplace(static_cast<const char*>(name), static_cast<const char*>(value));
        }
      }
      if (GCharPtr label{secret_item_get_label(item)}) info.label = label.get();
      // The service reports seconds since 1970; zero means it keeps no date for the item.
      if (const guint64 created = secret_item_get_created(item); created != 0) {
        info.created = Date(std::chrono::seconds(static_cast<std::int64_t>(created)));
      }
      result.items.push_back(std::move(info));
    }
    return result;
  }

  SecretReadResult readSecret(const SecretAttributes& query, bool allowInteraction) override {
    GObjectPtr<SecretService> service;
    if (const auto status = connect(service); status != secret_status::success) return {status, {}};
    ItemList items;
    if (const auto status = matchingItems(service.get(), query, items);
        status != secret_status::success) {
      return {status, {}};
    }
    // One item is enough: take an unlocked one when there is one, so nothing is unlocked
    // needlessly.
    SecretItem* chosen = nullptr;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      auto* item = static_cast<SecretItem*>(entry->data);
      if (!secret_item_get_locked(item)) {
        chosen = item;
        break;
      }
    }
    ItemList unlockedItems;
    if (chosen == nullptr) {
      if (const auto status =
              accessibleItems(service.get(), query, allowInteraction, unlockedItems);
          status != secret_status::success) {
        return {status, {}};
      }
      chosen = static_cast<SecretItem*>(unlockedItems.get()->data);
    }
    GError* rawError = nullptr;
    if (!secret_item_load_secret_sync(chosen, nullptr, &rawError)) {
      GErrorPtr error(rawError);
      return {statusOf(error.get(), allowInteraction), {}};
    }
    SecretValuePtr value(secret_item_get_secret(chosen));
    if (!value) return {secret_status::interactionNotAllowed, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    Bytes copy(reinterpret_cast<const std::uint8_t*>(bytes),
               reinterpret_cast<const std::uint8_t*>(bytes) + length);
    // libsecret keeps received secrets in its own secure memory, wiped when the value goes.
    return {secret_status::success, crypto::SecretBytes(std::move(copy))};
  }

  SecretStatus add(const std::string& label, const SecretAttributes& attributes, ByteView secret,
                   bool allowInteraction) override {
    GObjectPtr<SecretService> service;
    if (const auto status = connect(service); status != secret_status::success) return status;
    GObjectPtr<SecretCollection> collection;
    if (const auto status = defaultCollection(service.get(), allowInteraction, collection);
        status != secret_status::success) {
      return status;
    }
    // The Secret Service would happily keep two items with the same attributes; one per phone.
    ItemList existing;
    const auto found = matchingItems(service.get(), attributes, existing);
    if (found == secret_status::success) return secret_status::duplicateItem;
    if (found != secret_status::itemNotFound) return found;

    // secret_value_new copies into libsecret's secure memory, which it wipes when freed.
    SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain"));
    const auto table = attributeTable(attributes);
    GError* rawError = nullptr;
    GObjectPtr<SecretItem> item(
        secret_item_create_sync(collection.get(), &schema, table.get(), label.c_str(), value.get(),
                                SECRET_ITEM_CREATE_NONE, nullptr, &rawError));
    if (!item) {
      GErrorPtr error(rawError);
      return statusOf(error.get(), allowInteraction);
    }
    return secret_status::success;
  }

  SecretStatus remove(const SecretAttributes& query, bool allowInteraction) override {
    GObjectPtr<SecretService> service;
    if (const auto status = connect(service); status != secret_status::success) return status;
    ItemList items;
    if (const auto status = accessibleItems(service.get(), query, allowInteraction, items);
        status != secret_status::success) {
      return status;
    }
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      GError* rawError = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(entry->data), nullptr, &rawError)) {
        GErrorPtr error(rawError);
        const auto status = statusOf(error.get(), allowInteraction);
        // Gone already: someone else deleted it in the meantime.
        if (status != secret_status::itemNotFound) return status;
      }
    }
    return secret_status::success;
  }

  SecretStatus unlockDefaultCollection() override {
    GObjectPtr<SecretService> service;
    if (const auto status = connect(service); status != secret_status::success) return status;
    GObjectPtr<SecretCollection> collection;
    return defaultCollection(service.get(), true, collection);
  }

 private:
  // The process's shared connection to the Secret Service.
  static SecretStatus connect(GObjectPtr<SecretService>& service) {
    GError* rawError = nullptr;
    service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    if (service) return secret_status::success;
    GErrorPtr error(rawError);
    const auto status = statusOf(error.get(), false);
    return status == secret_status::internalError ? secret_status::notAvailable : status;
  }

  // Every item matching `query`, locked or not. No match: itemNotFound.
  SecretStatus matchingItems(SecretService* service, const SecretAttributes& query,
                             ItemList& items) const {
    const auto table = attributeTable(query);
    GError* rawError = nullptr;
    items.reset(secret_service_search_sync(service, &schema, table.get(), SECRET_SEARCH_ALL,
                                           nullptr, &rawError));
    if (rawError != nullptr) {
      GErrorPtr error(rawError);
      items.reset();
      return statusOf(error.get(), false);
    }
    return items ? secret_status::success : secret_status::itemNotFound;
  }

  // Every item matching `query`, all of them unlocked: locked ones stop the call unless
  // interaction is allowed, in which case the service is asked to unlock them.
  SecretStatus accessibleItems(SecretService* service, const SecretAttributes& query,
                               bool allowInteraction, ItemList& items) const {
    if (const auto status = matchingItems(service, query, items);
        status != secret_status::success) {
      return status;
    }
    BorrowedList locked;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) {
        locked.reset(g_list_prepend(locked.release(), entry->data));
      }
    }
    if (!locked) return secret_status::success;
    if (!allowInteraction) return secret_status::interactionNotAllowed;
    if (const auto status = unlock(service, locked.get()); status != secret_status::success) {
      return status;
    }
    // The item objects still describe the locked state; search again for fresh ones.
    if (const auto status = matchingItems(service, query, items);
        status != secret_status::success) {
      return status;
    }
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) {
        return secret_status::authFailed;
      }
    }
    return secret_status::success;
  }

  // Asks the service to unlock `objects`, which may show the desktop's unlock prompt.
  static SecretStatus unlock(SecretService* service, GList* objects) {
    GList* rawUnlocked = nullptr;
    GError* rawError = nullptr;
    secret_service_unlock_sync(service, objects, nullptr, &rawUnlocked, &rawError);
    ItemList unlocked(rawUnlocked);
    if (rawError != nullptr) {
      GErrorPtr error(rawError);
      const auto status = statusOf(error.get(), true);
      return status == secret_status::internalError ? secret_status::authFailed : status;
    }
    // A dismissed prompt is no error to libsecret: it just unlocks nothing.
    return g_list_length(unlocked.get()) >= g_list_length(objects) ? secret_status::success
                                                                   : secret_status::authFailed;
  }

  static SecretStatus defaultCollection(SecretService* service, bool allowInteraction,
                                        GObjectPtr<SecretCollection>& collection) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      GError* rawError = nullptr;
      collection.reset(secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
      if (rawError != nullptr) {
        GErrorPtr error(rawError);
        collection.reset();
        return statusOf(error.get(), allowInteraction);
      }
      if (!collection) return secret_status::noDefaultKeychain;
      if (!secret_collection_get_locked(collection.get())) return secret_status::success;
      if (!allowInteraction) return secret_status::interactionNotAllowed;
      if (attempt > 0) return secret_status::authFailed;
      BorrowedList objects(g_list_prepend(nullptr, collection.get()));
      // A dismissed prompt is no answer yet: the collection may have been unlocked meanwhile by
      // other means (another program, the desktop's own unlock), so its state decides.
      if (const auto status = unlock(service, objects.get());
          status != secret_status::success && status != secret_status::authFailed) {
        return status;
      }
      // Fetch the collection again: the object at hand still describes the locked state.
    }
    return secret_status::authFailed;
  }

  std::string schemaName;
  std::vector<std::string> attributeNames;
  SecretSchema schema;
};

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretSecretStore(std::string schemaName,
                                                      std::vector<std::string> attributeNames) {
  return std::make_shared<LibsecretSecretStore>(std::move(schemaName), std::move(attributeNames));
}

}  // namespace tessavue
