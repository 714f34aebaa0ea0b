#pragma once

// The desktop's secret store as the remembered-phone store needs it: items found by exact
// attributes, each with a label, a creation date and one secret. The Linux backend speaks to the
// Secret Service (GNOME Keyring, KWallet, …) through libsecret.
//
// Every call says whether the store may involve the user (unlock a locked collection, which may
// show the desktop's unlock prompt) and answers with a status code. The codes follow the
// keychain's numbering, so the callers' error handling and the statuses users report are the same
// on every desktop.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/date.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

using SecretStatus = std::int32_t;

namespace secret_status {
inline constexpr SecretStatus success = 0;
// Nothing matches the attributes.
inline constexpr SecretStatus itemNotFound = -25300;
// The item or its collection is locked and the call may not ask the user to unlock it.
inline constexpr SecretStatus interactionNotAllowed = -25308;
// The user was asked and refused, or the unlock did not succeed.
inline constexpr SecretStatus authFailed = -25293;
// An item with the same attributes exists already.
inline constexpr SecretStatus duplicateItem = -25299;
// There is no secret store to talk to (no Secret Service on the session bus, no session bus).
inline constexpr SecretStatus notAvailable = -25291;
// The store has no default collection to add to.
inline constexpr SecretStatus noDefaultKeychain = -25307;
// Any other failure of the store.
inline constexpr SecretStatus internalError = -26276;
}  // namespace secret_status

// Attribute names and values; a query matches items that carry every given pair.
using SecretAttributes = std::map<std::string, std::string>;

struct SecretItemAttributes {
  SecretAttributes attributes;
  std::optional<std::string> label;
  // When the store created the item; absent when it does not say.
  std::optional<Date> created;
};

struct SecretSearchResult {
  SecretStatus status = secret_status::success;
  std::vector<SecretItemAttributes> items;  // in the store's order
};

struct SecretReadResult {
  SecretStatus status = secret_status::success;
  crypto::SecretBytes secret;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Every item matching `query`, attributes only (no secret is read). No match: itemNotFound.
  virtual SecretSearchResult search(const SecretAttributes& query, bool allowInteraction) = 0;
  // The secret of one item matching `query`. No match: itemNotFound.
  virtual SecretReadResult readSecret(const SecretAttributes& query, bool allowInteraction) = 0;
  // A new item in the default collection. An existing item with the same attributes: duplicateItem.
  virtual SecretStatus add(const std::string& label, const SecretAttributes& attributes,
                           ByteView secret, bool allowInteraction) = 0;
  // Deletes every item matching `query`. No match: itemNotFound.
  virtual SecretStatus remove(const SecretAttributes& query, bool allowInteraction) = 0;
  // Asks the store to unlock its default collection, where new items go; this may show the
  // desktop's unlock prompt. Success when it is unlocked afterwards (or was already), authFailed
  // when it stays locked, noDefaultKeychain when there is none.
  virtual SecretStatus unlockDefaultCollection() = 0;
};

// The Secret Service on the session bus. Items are written under a schema called `schemaName`
// with the given attribute names; lookups do not insist on the schema name, so items that other
// tools wrote with the same attributes are found too.
std::shared_ptr<SecretStore> makeLibsecretSecretStore(std::string schemaName,
                                                      std::vector<std::string> attributeNames);

}  // namespace tessavue
