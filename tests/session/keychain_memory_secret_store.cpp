/*
 * Answers secret-store calls from a vector in memory, with a lock flag, planned failures and a
 * call log that tests can set and read. The item operations share a path: an InFlight counts the
 * call, the mutex is taken, begin logs it and may answer with a planned failure, and accessLocked
 * decides whether a locked collection opens or refuses. The searching, reading and removing calls
 * look for matching items before they consult the lock flag, while add consults it first. The
 * helpers begin, accessLocked and matching expect the mutex to be held already.
 */
#include "tests/session/keychain_memory_secret_store.hpp"

#include <algorithm>
#include <thread>

namespace tessavue::testing {

// Counts the calls inside the store and, before the work starts, yields for the overlap window.
struct MemorySecretStore::InFlight {
  // Callers create this before they take the mutex, so a call still waiting for the mutex is
  // counted too. Counted under the mutex, the maximum could never exceed 1.
  explicit InFlight(MemorySecretStore& store) : store(store) {
    const int now = ++store.inFlight;
    int seen = store.maximumInFlight.load();
    // A failed exchange reloads seen, so the loop ends as soon as another thread has recorded a
    // value of at least now.
    while (now > seen && !store.maximumInFlight.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < store.overlapWindow; ++i) std::this_thread::yield();
  }
  ~InFlight() { --store.inFlight; }
  MemorySecretStore& store;
};

// An empty result means the call goes on. The call is logged first, so one that is made to fail
// still appears in calls().
std::optional<SecretStatus> MemorySecretStore::begin(Operation operation, bool allowInteraction) {
  log.push_back({operation, allowInteraction});
  const auto failure = std::find_if(failures.begin(), failures.end(), [&](const auto& entry) {
    return entry.operation == operation;
  });
  if (failure == failures.end()) return std::nullopt;
  // With skip at 1, the first call lowers it to 0 and acts normally; the second gets the status
  // and uses up the entry. Several entries for one operation take effect in the order they were
  // added.
  if (failure->skip > 0) {
    --failure->skip;
    return std::nullopt;
  }
  const auto status = failure->status;
  failures.erase(failure);
  return status;
}

// An agreed unlock clears the flag for good, so later calls without interaction pass as well.
std::optional<SecretStatus> MemorySecretStore::accessLocked(bool allowInteraction) {
  if (!locked) return std::nullopt;
  if (!allowInteraction) return secret_status::interactionNotAllowed;
  if (!unlockAllowed) return secret_status::authFailed;
  locked = false;
  return std::nullopt;
}

// The pointers lead into stored and hold only until that vector changes. An item may carry more
// attributes than the query names, and an empty query matches every item.
std::vector<MemorySecretStore::Item*> MemorySecretStore::matching(const SecretAttributes& query) {
  std::vector<Item*> found;
  for (auto& item : stored) {
    const bool matches = std::all_of(query.begin(), query.end(), [&](const auto& pair) {
      const auto attribute = item.attributes.find(pair.first);
      return attribute != item.attributes.end() && attribute->second == pair.second;
    });
    if (matches) found.push_back(&item);
  }
  return found;
}

SecretSearchResult MemorySecretStore::search(const SecretAttributes& query, bool allowInteraction) {
  InFlight inside(*this);
  std::lock_guard guard(lock);
  if (const auto status = begin(Operation::search, allowInteraction)) return {*status, {}};
  const auto found = matching(query);
  // Tested before the lock, so a locked store without a match answers itemNotFound and does not
  // ask to be unlocked.
  if (found.empty()) return {secret_status::itemNotFound, {}};
  if (const auto status = accessLocked(allowInteraction)) return {*status, {}};
  SecretSearchResult result;
  for (const auto* item : found)
    result.items.push_back({item->attributes, item->label, item->created});
  return result;
}

SecretReadResult MemorySecretStore::readSecret(const SecretAttributes& query,
                                               bool allowInteraction) {
  InFlight inside(*this);
  std::lock_guard guard(lock);
  if (const auto status = begin(Operation::readSecret, allowInteraction)) return {*status, {}};
  const auto found = matching(query);
  if (found.empty()) return {secret_status::itemNotFound, {}};
  if (const auto status = accessLocked(allowInteraction)) return {*status, {}};
  return {secret_status::success, crypto::SecretBytes(found.front()->secret)};
}

SecretStatus MemorySecretStore::add(const std::string& label, const SecretAttributes& attributes,
                                    ByteView secret, bool allowInteraction) {
  InFlight inside(*this);
  std::lock_guard guard(lock);
  if (const auto status = begin(Operation::add, allowInteraction)) return *status;
  // Nothing has to match here, so unlike a search an add is refused even when the locked store is
  // empty.
  if (const auto status = accessLocked(allowInteraction)) return *status;
  if (!matching(attributes).empty()) return secret_status::duplicateItem;
  stored.push_back({attributes, label, nextCreated, Bytes(secret.begin(), secret.end())});
  // Items added one after the other get dates a second apart, so their order by date is definite.
  nextCreated += std::chrono::seconds(1);
  return secret_status::success;
}

SecretStatus MemorySecretStore::unlockDefaultCollection() {
  InFlight inside(*this);
  std::lock_guard guard(lock);
  // Goes past begin, so it is neither logged nor open to a planned failure.
  if (const auto status = accessLocked(true)) return *status;
  return secret_status::success;
}

SecretStatus MemorySecretStore::remove(const SecretAttributes& query, bool allowInteraction) {
  InFlight inside(*this);
  std::lock_guard guard(lock);
  if (const auto status = begin(Operation::remove, allowInteraction)) return *status;
  const auto found = matching(query);
  if (found.empty()) return secret_status::itemNotFound;
  if (const auto status = accessLocked(allowInteraction)) return *status;
  // Each element is compared by address while still in its original place, before any later one
  // moves forward. The pointers in found are stale afterwards.
  std::erase_if(stored, [&](const Item& item) {
    return std::find(found.begin(), found.end(), &item) != found.end();
  });
  return secret_status::success;
}

// Skips the duplicate check, the lock and the log, so tests can place items that add would refuse.
void MemorySecretStore::insert(Item item) {
  std::lock_guard guard(lock);
  stored.push_back(std::move(item));
}

std::vector<MemorySecretStore::Item> MemorySecretStore::items() const {
  std::lock_guard guard(lock);
  return stored;
}

std::vector<MemorySecretStore::Call> MemorySecretStore::calls() const {
  std::lock_guard guard(lock);
  return log;
}

void MemorySecretStore::clearCalls() {
  std::lock_guard guard(lock);
  log.clear();
}

void MemorySecretStore::failNext(Operation operation, SecretStatus status, int skip) {
  std::lock_guard guard(lock);
  failures.push_back({operation, status, skip});
}

void MemorySecretStore::setLocked(bool value) {
  std::lock_guard guard(lock);
  locked = value;
}

bool MemorySecretStore::isLocked() const {
  std::lock_guard guard(lock);
  return locked;
}

void MemorySecretStore::setUnlockAllowed(bool allowed) {
  std::lock_guard guard(lock);
  unlockAllowed = allowed;
}

void MemorySecretStore::setNextCreated(Date date) {
  std::lock_guard guard(lock);
  nextCreated = date;
}

}  // namespace tessavue::testing
