#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.hpp"

namespace tessavue::testing {

// A secret store in memory that answers like the Secret Service backend: one collection that can
// be locked, unlocking only when interaction is allowed and the "user" agrees, duplicates refused
// on add, and any call made to fail with a chosen status.
class MemorySecretStore final : public SecretStore {
 public:
  enum class Operation { search, readSecret, add, remove };

  struct Item {
    SecretAttributes attributes;
    std::optional<std::string> label;
    std::optional<Date> created;
    Bytes secret;
  };

  struct Call {
    Operation operation;
    bool allowInteraction;
  };

  SecretSearchResult search(const SecretAttributes& query, bool allowInteraction) override;
  SecretReadResult readSecret(const SecretAttributes& query, bool allowInteraction) override;
  SecretStatus add(const std::string& label, const SecretAttributes& attributes, ByteView secret,
                   bool allowInteraction) override;
  SecretStatus remove(const SecretAttributes& query, bool allowInteraction) override;
  // Not listed in calls(), which records the item operations.
  SecretStatus unlockDefaultCollection() override;

  // Stored as given, in the order of insertion (the store's own order).
  void insert(Item item);
  std::vector<Item> items() const;
  std::vector<Call> calls() const;
  void clearCalls();

  // The next call of `operation` (after `skip` calls of it that act normally) answers `status`
  // and does nothing else.
  void failNext(Operation operation, SecretStatus status, int skip = 0);
  // While locked, calls that reach an item (and every add) need interaction and the user's yes.
  void setLocked(bool locked);
  bool isLocked() const;
  void setUnlockAllowed(bool allowed);
  // The creation date the store gives the next added item.
  void setNextCreated(Date date);

  // Each call yields `yields` times on entry, so that calls the caller does not serialise get a
  // real chance to overlap.
  void setOverlapWindow(int yields) { overlapWindow = yields; }
  // The most calls seen inside the store at the same moment.
  int maximumConcurrentCalls() const { return maximumInFlight.load(); }

 private:
  struct InFlight;
  std::optional<SecretStatus> begin(Operation operation, bool allowInteraction);
  std::optional<SecretStatus> accessLocked(bool allowInteraction);
  std::vector<Item*> matching(const SecretAttributes& query);

  mutable std::mutex lock;
  std::vector<Item> stored;
  std::vector<Call> log;
  struct Failure {
    Operation operation;
    SecretStatus status;
    int skip;
  };
  std::vector<Failure> failures;
  bool locked = false;
  bool unlockAllowed = false;
  Date nextCreated = Date(std::chrono::seconds(1'700'000'000));
  std::atomic<int> overlapWindow{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> maximumInFlight{0};
};

}  // namespace tessavue::testing
