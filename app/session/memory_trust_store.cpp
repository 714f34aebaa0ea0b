/*
 * Keeps remembered devices in a vector behind one mutex and hands out copies, so callers never
 * hold references into the store. Operations named in the Operation enum first take the lock, then
 * let throwIfFailing raise an armed failure before touching the data. Ordering is settled at
 * insertion, so the reading methods return the vector's order without sorting.
 */
#include "app/session/memory_trust_store.hpp"

#include <algorithm>

#include "app/session/wire_error.hpp"

namespace tessavue {

// Callers must already hold the lock. Each armed failure fires once, and several for the same
// operation fire in the order they were added.
void MemoryTrustStore::throwIfFailing(Operation operation) {
  const auto found = std::find_if(failures.begin(), failures.end(),
                                  [&](const auto& failure) { return failure.first == operation; });
  if (found == failures.end()) return;
  // Copied first, because the erase destroys the string that found refers to.
  const std::string message = found->second;
  failures.erase(found);
  throw std::runtime_error(message);
}

std::vector<TrustedDevice> MemoryTrustStore::devices() {
  std::lock_guard guard(lock);
  throwIfFailing(Operation::devices);
  return stored;
}

std::vector<TrustedDeviceInfo> MemoryTrustStore::list() {
  std::lock_guard guard(lock);
  throwIfFailing(Operation::list);
  std::vector<TrustedDeviceInfo> infos;
  for (const auto& device : stored) infos.push_back(TrustedDeviceInfo::from(device));
  return infos;
}

std::optional<TrustedDevice> MemoryTrustStore::read(const Bytes& id) {
  std::lock_guard guard(lock);
  throwIfFailing(Operation::read);
  for (const auto& device : stored) {
    if (device.id == id) return device;
  }
  return std::nullopt;
}

void MemoryTrustStore::save(const TrustedDevice& device) {
  std::lock_guard guard(lock);
  throwIfFailing(Operation::save);
  if (!device.isValid()) throw WireError::invalid("Invalid remembered device.");
  // Checked before the duplicate test, so a full store reports the limit even for an id it already
  // holds.
  if (stored.size() >= maximumTrustedDevices) {
    throw WireError::invalid(
        "You’ve remembered 20 devices. Forget a device in Devices before pairing another.");
  }
  const bool duplicate = std::any_of(stored.begin(), stored.end(),
                                     [&](const auto& other) { return other.id == device.id; });
  if (duplicate) throw std::runtime_error("duplicate remembered device");
  // Newest first, stable for equal dates.
  const auto position = std::find_if(stored.begin(), stored.end(), [&](const auto& other) {
    // With dates 30, 20, 10, a new 20 lands at index 1, ahead of the existing 20.
    return other.createdAt <= device.createdAt;
  });
  stored.insert(position, device);
}

void MemoryTrustStore::remove(const Bytes& id) {
  std::lock_guard guard(lock);
  throwIfFailing(Operation::remove);
  // An unknown id removes nothing and is not an error.
  std::erase_if(stored, [&](const auto& device) { return device.id == id; });
}

void MemoryTrustStore::failNext(Operation operation, std::string message) {
  std::lock_guard guard(lock);
  failures.emplace_back(operation, std::move(message));
}

std::size_t MemoryTrustStore::count() const {
  std::lock_guard guard(lock);
  return stored.size();
}

}  // namespace tessavue
