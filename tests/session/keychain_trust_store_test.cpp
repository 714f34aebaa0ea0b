/*
 * Checks KeychainTrustStore against MemorySecretStore, so that locked stores, refused prompts and
 * failing calls can be set up without a keyring daemon. The fixture and its trust store share one
 * in-memory store: tests fill it through save() or directly through insert(), then compare what
 * the trust store returns or throws with the items and the call log left behind. Small helpers
 * build a whole record from one number, which makes an id enough to recognise a phone. Because
 * saves are logged too, a test that saves first and then asserts on the log has to clear it in
 * between.
 */
#include "app/session/keychain_trust_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/session/wire_error.hpp"
#include "common/base64.hpp"
#include "tests/session/keychain_memory_secret_store.hpp"

namespace tessavue {
namespace {

using testing::MemorySecretStore;
using Operation = MemorySecretStore::Operation;

// Used both for the fixture's store and, by default, for hand-made items, so inserted and saved
// items answer the same search.
constexpr const char* service = "com.tessavue.mac.trusted-devices.v2";
// The trailing space belongs to the prefix: a label without it keeps its full text as the name.
const std::string labelPrefix = "Tessavue \u2014 ";

// Sixteen equal bytes, the one length for which read() and remove() go to the store; idNumber(1)
// is sixteen bytes of value 1.
Bytes idNumber(std::uint8_t number) { return Bytes(16, number); }

Date at(double secondsSinceReference) {
  return dateFromSecondsSinceReferenceDate(secondsSinceReference);
}

// The secret is derived from the number, so phones never share one: device(1) has 32 bytes of 101
// and device(30) has 32 bytes of 130. The default date is the same for every record, which leaves
// devices() nothing to sort by unless a test passes dates.
TrustedDevice device(std::uint8_t number, const std::string& name = "Pixel 9",
                     double createdAt = 700000000) {
  return {idNumber(number), name, crypto::SecretBytes(Bytes(32, std::uint8_t(number + 100))),
          at(createdAt)};
}

// An item as another tool might have stored it.
MemorySecretStore::Item item(const std::string& account, std::optional<std::string> label,
                             std::optional<Date> created, const std::string& data,
                             const std::string& itemService = service) {
  // The account goes in unchecked, so tests can store text that is not valid base64 or does not
  // match the record in `data`.
  return {
      {{"service", itemService}, {"account", account}}, std::move(label), created, bytesOf(data)};
}

// `created` is the store's own date for the item and is independent of the record's createdAt
// inside the JSON. The ordering tests depend on setting the two apart.
MemorySecretStore::Item itemFor(const TrustedDevice& record, std::optional<Date> created) {
  return item(base64Encode(record.id), labelPrefix + record.name, created, record.jsonText());
}

// Works on the results of list() and devices() alike, as the entries of both have an id. The order
// is kept, so comparing the result checks the sorting as well as the contents.
std::vector<Bytes> idsOf(const auto& list) {
  std::vector<Bytes> ids;
  for (const auto& entry : list) ids.push_back(entry.id);
  return ids;
}

class KeychainTrustStoreTest : public ::testing::Test {
 protected:
  KeychainTrustStoreTest() {
    // Counts the notices instead of setting a flag, so a test can tell one notice per failed call
    // from two.
    store.onAccessRequired = [this] { ++accessRequests; };
  }

  // Must be declared before `store`: members are initialised in this order, and `store` takes a
  // copy of this pointer in its initialiser.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  KeychainTrustStore store{secrets, service};
  int accessRequests = 0;
};

TEST_F(KeychainTrustStoreTest, EmptyStoreGivesEmptyAnswersAndRemoveSucceeds) {
  EXPECT_TRUE(store.devices().empty());
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.read(idNumber(1)));
  EXPECT_NO_THROW(store.remove(idNumber(1)));
  EXPECT_EQ(accessRequests, 0);
}

TEST_F(KeychainTrustStoreTest, SaveWritesOneItemThatEveryReadFinds) {
  // The half second is deliberate: the createdAt comparison below fails if the JSON keeps only
  // whole seconds.
  const auto saved = device(7, "Pixel 9", 712345678.5);
  store.save(saved);

  const auto items = secrets->items();
  ASSERT_EQ(items.size(), 1u);
  // The whole attribute map is compared, so an extra attribute on the saved item would fail here
  // as well as a wrong one.
  const SecretAttributes expected = {{"service", service}, {"account", base64Encode(saved.id)}};
  EXPECT_EQ(items[0].attributes, expected);
  EXPECT_EQ(items[0].label, "Tessavue \u2014 Pixel 9");
  // The secret is the complete record as JSON, not just the key bytes, which is how read() can
  // return the name and date too.
  const auto stored = TrustedDevice::fromJSONText(stringOf(items[0].secret));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->secret.bytes(), saved.secret.bytes());

  const auto read = store.read(saved.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "Pixel 9");
  EXPECT_EQ(read->secret.bytes(), saved.secret.bytes());
  EXPECT_EQ(read->createdAt, saved.createdAt);
  EXPECT_EQ(idsOf(store.devices()), std::vector<Bytes>{saved.id});
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, saved.id);
  EXPECT_EQ(listed[0].name, "Pixel 9");

  store.remove(saved.id);
  EXPECT_TRUE(secrets->items().empty());
  EXPECT_FALSE(store.read(saved.id));
}

TEST_F(KeychainTrustStoreTest, ItemsOfOtherServicesAndAccountsAreLeftAlone) {
  store.save(device(1));
  secrets->insert(itemFor(device(2), at(1)));
  // Label prefix and record are well formed, so nothing but the service attribute keeps this item
  // out of the first store's answers.
  secrets->insert(item(base64Encode(idNumber(3)), "Tessavue \u2014 other", at(1),
                       device(3).jsonText(), "com.example.other"));
  KeychainTrustStore other(secrets, "com.example.other");

  EXPECT_EQ(store.list().size(), 2u);
  EXPECT_FALSE(store.read(idNumber(3)));
  EXPECT_EQ(idsOf(other.devices()), std::vector<Bytes>{idNumber(3)});

  // Removing one phone must match on service and account together: phone 2 shares the service and
  // phone 3 shares the store, and both have to survive.
  store.remove(idNumber(1));
  EXPECT_EQ(idsOf(store.list()), std::vector<Bytes>{idNumber(2)});
  EXPECT_EQ(other.list().size(), 1u);
}

TEST_F(KeychainTrustStoreTest, ListNamesComeFromTheLabel) {
  struct Case {
    const char* what;
    std::optional<std::string> label;
    std::string name;
  };
  const std::string cluster = "e\u0301";  // one character of two code points
  std::string long200;
  for (int i = 0; i < 200; ++i) long200 += char('a' + i % 26);
  // Separates counting characters from counting code points. The label has 100 characters in 200
  // code points; a limit of 80 characters leaves 80 pairs, while a limit of 80 code points would
  // leave only 40.
  std::string clusters100;
  for (int i = 0; i < 100; ++i) clusters100 += cluster;
  std::string clusters80;
  for (int i = 0; i < 80; ++i) clusters80 += cluster;
  // Removal comes before trimming. In the "controls removed" case the leading space is shielded by
  // \x07, so trimming first would leave " Pixel9". The tab inside the name is dropped as a control
  // character, not turned into a space, which joins "Pixel" and "9".
  const std::vector<Case> cases = {
      {"prefixed label", labelPrefix + "Pixel 9", "Pixel 9"},
      {"no prefix", std::string("Pixel 9"), "Pixel 9"},
      {"prefix without its last space", std::string("Tessavue \u2014Pixel"),
       "Tessavue \u2014Pixel"},
      {"prefix only once", labelPrefix + labelPrefix + "Pixel", "Tessavue \u2014 Pixel"},
      {"missing label", std::nullopt, "Remembered device"},
      {"empty label", std::string(), "Remembered device"},
      {"blank label", std::string(" \t\n\u00a0"), "Remembered device"},
      {"prefix and nothing", labelPrefix, "Remembered device"},
      {"only format characters", labelPrefix + "\u200b\u200e\x07", "Remembered device"},
      {"controls removed, then trimmed", labelPrefix + "\x07 Pi\u200bxel\t9 \n", "Pixel9"},
      {"200 characters", labelPrefix + long200, long200.substr(0, 80)},
      {"100 two-code-point characters", clusters100, clusters80},
      {"ill-formed UTF-8", std::string("Pixel \xC3"), "Pixel \uFFFD"},
  };
  // Store dates fall from 1000 to 988 over the thirteen cases, so the newest-first listing comes
  // back in table order and can be compared index by index. The data "{}" is no valid record,
  // which does not matter to list().
  for (std::size_t i = 0; i < cases.size(); ++i) {
    secrets->insert(item(base64Encode(idNumber(std::uint8_t(i + 1))), cases[i].label,
                         at(double(1000 - i)), "{}"));
  }
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(listed[i].id, idNumber(std::uint8_t(i + 1))) << cases[i].what;
    EXPECT_EQ(listed[i].name, cases[i].name) << cases[i].what;
  }
}

TEST_F(KeychainTrustStoreTest, ItemsWithoutACanonicalAccountAreSkipped) {
  // An account of nullopt means that the attribute is absent, which is a different item from one
  // whose account is empty.
  struct Case {
    const char* what;
    std::optional<std::string> account;
  };
  const std::vector<Case> cases = {
      // Decodes to 16 bytes, but the last character carries bits the encoder leaves zero.
      {"not the canonical encoding", std::string("AQEBAQEBAQEBAQEBAQEBAR==")},
      {"no padding", std::string("AQEBAQEBAQEBAQEBAQEBAQ")},
      {"15 bytes", base64Encode(Bytes(15, 1))},
      {"17 bytes", base64Encode(Bytes(17, 1))},
      {"white space", std::string(" AQEBAQEBAQEBAQEBAQEBAQ=")},
      {"URL alphabet", std::string("-_-_-_-_-_-_-_-_-_-_-w==")},
      {"empty", std::string()},
      {"missing", std::nullopt},
  };
  const auto good = device(9);
  secrets->insert(itemFor(good, at(5)));
  for (const auto& c : cases) {
    // Label, date and record are all in order, so the account alone has to cause the skip. The
    // later store date would put a wrongly accepted item ahead of the good one.
    auto bad = itemFor(device(1), at(10));
    if (c.account) {
      bad.attributes["account"] = *c.account;
    } else {
      bad.attributes.erase("account");
    }
    secrets->insert(bad);
  }
  EXPECT_EQ(idsOf(store.list()), std::vector<Bytes>{good.id});
  EXPECT_EQ(idsOf(store.devices()), std::vector<Bytes>{good.id});
}

TEST_F(KeychainTrustStoreTest, RecordsThatAreNotThisPhonesAreNeverReturned) {
  struct Case {
    const char* what;
    std::uint8_t account;
    std::string data;
  };
  // In this record and the next the id still matches the account, so the refusal has to come from
  // the one bad field: a secret one byte short of 32, and a name one character over the limit of
  // 80.
  auto invalidSecret = device(4);
  invalidSecret.secret = crypto::SecretBytes(Bytes(31, 1));
  auto tooLongName = device(6);
  tooLongName.name = std::string(81, 'x');
  const std::vector<Case> cases = {
      {"not JSON", 1, "Pixel 9"},
      {"a key missing", 2, R"({"id":"AgICAgICAgICAgICAgICAg==","name":"Pixel","createdAt":1})"},
      {"another phone's record", 3, device(30).jsonText()},
      {"secret of 31 bytes", 4, invalidSecret.jsonText()},
      {"empty name", 5, device(5, "").jsonText()},
      {"name of 81 characters", 6, tooLongName.jsonText()},
      {"empty data", 7, ""},
  };
  const auto good = device(9);
  secrets->insert(itemFor(good, at(5)));
  for (const auto& c : cases) {
    secrets->insert(item(base64Encode(idNumber(c.account)), labelPrefix + "x", at(10), c.data));
  }
  // A bad record reads as no phone at all and does not throw. In devices() it is left out by
  // itself, so one damaged item cannot hide the good phone.
  for (const auto& c : cases) EXPECT_FALSE(store.read(idNumber(c.account))) << c.what;
  EXPECT_EQ(idsOf(store.devices()), std::vector<Bytes>{good.id});
  // list() reads attributes only and so still shows them.
  EXPECT_EQ(store.list().size(), cases.size() + 1);
}

TEST_F(KeychainTrustStoreTest, ReadOfAnIdThatIsNotSixteenBytesAsksNothing) {
  // 15 and 17 lie on either side of the valid length. Such an id can belong to no stored phone, so
  // read() answers nothing and remove() succeeds without a call that could fail or need the user.
  for (const auto size : {0u, 15u, 17u, 32u}) {
    EXPECT_FALSE(store.read(Bytes(size, 1)));
    EXPECT_NO_THROW(store.remove(Bytes(size, 1)));
  }
  EXPECT_TRUE(secrets->calls().empty());
}

// list() orders by the store's creation date, devices() by the record's own date.
TEST_F(KeychainTrustStoreTest, BothListingsPutTheNewestFirst) {
  secrets->insert(itemFor(device(1, "a", 300), at(100)));
  secrets->insert(itemFor(device(2, "b", 100), at(300)));
  secrets->insert(itemFor(device(3, "c", 200), std::nullopt));  // no store date: oldest
  secrets->insert(itemFor(device(4, "d", 400), at(200)));
  // By store date: 300, 200, 100 and none give phones 2, 4, 1, 3. By record date: 400, 300, 200,
  // 100 give 4, 1, 3, 2. As the two orders differ, using the wrong date in either listing shows.
  EXPECT_EQ(idsOf(store.list()),
            (std::vector<Bytes>{idNumber(2), idNumber(4), idNumber(1), idNumber(3)}));
  EXPECT_EQ(idsOf(store.devices()),
            (std::vector<Bytes>{idNumber(4), idNumber(1), idNumber(3), idNumber(2)}));
  EXPECT_EQ(store.list().back().createdAt, distantPast());
}

TEST_F(KeychainTrustStoreTest, EqualDatesKeepTheStoresOrder) {
  // The ids are neither rising nor falling, so a tie broken by id would change the order. Both
  // dates are equal across the items, which makes this hold for list() and devices().
  for (std::uint8_t number : {5, 3, 8, 1}) secrets->insert(itemFor(device(number), at(50)));
  const std::vector<Bytes> storeOrder = {idNumber(5), idNumber(3), idNumber(8), idNumber(1)};
  EXPECT_EQ(idsOf(store.list()), storeOrder);
  EXPECT_EQ(idsOf(store.devices()), storeOrder);
}

TEST_F(KeychainTrustStoreTest, TwentyRememberedPhonesRefuseTheNextBeforeTheStoreIsTouched) {
  for (std::uint8_t number = 1; number <= 19; ++number) store.save(device(number));
  secrets->clearCalls();
  store.save(device(20));  // the twentieth still fits
  EXPECT_EQ(secrets->items().size(), 20u);

  secrets->clearCalls();
  try {
    store.save(device(21));
    FAIL() << "a twenty-first phone was saved";
  } catch (const WireError& error) {
    EXPECT_STREQ(error.what(),
                 "You’ve remembered 20 devices. Forget a device in Devices before pairing "
                 "another.");
  }
  // The single search is save()'s count of the remembered phones. It has to come before the add,
  // so that a full store is left as it was.
  const auto calls = secrets->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, Operation::search);
  EXPECT_EQ(secrets->items().size(), 20u);
}

TEST_F(KeychainTrustStoreTest, InvalidRecordIsRefusedWithoutAskingTheStore) {
  auto invalid = device(1);
  invalid.id = Bytes(15, 1);
  try {
    store.save(invalid);
    FAIL() << "an invalid record was saved";
  } catch (const WireError& error) {
    EXPECT_STREQ(error.what(), "Invalid remembered device.");
  }
  // Validation precedes even the count, so a bad record is refused the same way whether the store
  // is locked, full or unavailable.
  EXPECT_TRUE(secrets->calls().empty());
}

TEST_F(KeychainTrustStoreTest, SavingTheSameIdTwiceFails) {
  store.save(device(1));
  try {
    // One phone is well under the limit, so the save gets past its count and is refused by the add
    // itself; hence the word "save" and not "list". The different name shows that the attributes,
    // not the contents, decide what is a duplicate.
    store.save(device(1, "Other"));
    FAIL() << "a duplicate was saved";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::duplicateItem);
    EXPECT_EQ(error.operation, "save");
  }
  EXPECT_EQ(secrets->items().size(), 1u);
  EXPECT_EQ(accessRequests, 0);
}

// Every operation turns a failed store call into KeychainStoreError with its own word, and the
// two statuses that mean "the user is needed" call onAccessRequired once, before the throw.
TEST_F(KeychainTrustStoreTest, FailedCallsThrowTheirOperationAndStatus) {
  // `word` is what the error reports and `failing` is the store call made to fail. They need not
  // agree: devices() says "read" for a failed search, and save() says "list" when its count fails.
  struct OperationCase {
    const char* word;
    Operation failing;
    std::function<void(KeychainTrustStore&)> run;
  };
  const std::vector<OperationCase> operations = {
      {"read", Operation::search, [](auto& s) { s.devices(); }},
      {"read", Operation::readSecret, [](auto& s) { s.devices(); }},
      {"read", Operation::readSecret, [](auto& s) { s.read(idNumber(1)); }},
      {"list", Operation::search, [](auto& s) { s.list(); }},
      {"list", Operation::search, [](auto& s) { s.save(device(2)); }},  // save's count
      {"save", Operation::add, [](auto& s) { s.save(device(2)); }},
      {"remove", Operation::remove, [](auto& s) { s.remove(idNumber(1)); }},
  };
  struct StatusCase {
    SecretStatus status;
    bool needsUser;
  };
  const std::vector<StatusCase> statuses = {
      {secret_status::interactionNotAllowed, true},
      {secret_status::authFailed, true},
      {secret_status::notAvailable, false},
      {secret_status::internalError, false},
      {-1, false},
  };
  // Needed for the readSecret rows: devices() reads secrets only for items its search found, so on
  // an empty store the prepared failure would never be met.
  store.save(device(1));
  for (const auto& operation : operations) {
    for (const auto& status : statuses) {
      const std::string what = std::string(operation.word) + " " + std::to_string(status.status);
      accessRequests = 0;
      // Each prepared failure must be used up by the run that follows, or it would hit a later
      // case. A failing call does nothing else, so after all 35 runs phone 2 is still not stored
      // and phone 1 is still there.
      secrets->failNext(operation.failing, status.status);
      // The checks on the error sit in the catch block and would be skipped silently if the call
      // returned normally; this flag turns that into a failure.
      bool thrown = false;
      try {
        operation.run(store);
      } catch (const KeychainStoreError& error) {
        thrown = true;
        EXPECT_EQ(error.status, status.status) << what;
        EXPECT_EQ(error.code(), status.status) << what;
        EXPECT_EQ(error.operation, operation.word) << what;
        EXPECT_EQ(error.errorDescription(), "Quenby Arc couldn’t " + std::string(operation.word) +
                                                " remembered devices in the keyring. Please try "
                                                "again.")
            << what;
        EXPECT_EQ(error.localizedDescription(), error.errorDescription()) << what;
      }
      EXPECT_TRUE(thrown) << what;
      EXPECT_EQ(accessRequests, status.needsUser ? 1 : 0) << what;
    }
  }
  EXPECT_STREQ(KeychainStoreError::domain, "com.tessavue.mac.keychain");
  EXPECT_EQ(secrets->items().size(), 1u);
}

// "Not found" is an empty answer everywhere except for an add, where nothing was stored.
TEST_F(KeychainTrustStoreTest, NotFoundFromAnAddIsAFailure) {
  secrets->failNext(Operation::add, secret_status::itemNotFound);
  try {
    store.save(device(1));
    FAIL() << "a failed add passed as saved";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::itemNotFound);
    EXPECT_EQ(error.operation, "save");
  }
  // The same status from a remove means that the phone is already gone, which is what the caller
  // wanted.
  secrets->failNext(Operation::remove, secret_status::itemNotFound);
  EXPECT_NO_THROW(store.remove(idNumber(1)));
}

TEST_F(KeychainTrustStoreTest, LockedStoreWithoutInteractionFailsEveryCallAndAsksOncePerCall) {
  // The item matters: in a locked store a search needs the user only when it reaches an item, so
  // with nothing stored the listing calls would have no lock to run into.
  store.save(device(1));
  secrets->setLocked(true);
  secrets->clearCalls();
  // save() is expected to report "list", since its count already meets the lock and the add is
  // never tried.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"read", [&] { store.devices(); }},
      {"list", [&] { store.list(); }},
      {"read", [&] { store.read(idNumber(1)); }},
      {"list", [&] { store.save(device(2)); }},
      {"remove", [&] { store.remove(idNumber(1)); }},
  };
  for (const auto& [word, call] : calls) {
    accessRequests = 0;
    try {
      call();
      ADD_FAILURE() << word << " passed on a locked store";
    } catch (const KeychainStoreError& error) {
      EXPECT_EQ(error.status, secret_status::interactionNotAllowed) << word;
      EXPECT_EQ(error.operation, word);
    }
    EXPECT_EQ(accessRequests, 1) << word;
  }
  // Refused calls are in the log too, so this covers the very calls that failed above: none of
  // them was allowed to raise a prompt.
  for (const auto& call : secrets->calls()) EXPECT_FALSE(call.allowInteraction);
  EXPECT_TRUE(secrets->isLocked());
  EXPECT_EQ(secrets->items().size(), 1u);
}

TEST_F(KeychainTrustStoreTest, OnlyTheInteractiveCallsAllowTheUserToBeAsked) {
  store.save(device(1));
  secrets->clearCalls();
  store.list();
  store.read(idNumber(1));
  store.devices();
  // Phone 2 was never saved, so this logs a remove while phone 1 stays for the interactive half
  // below.
  store.remove(idNumber(2));
  for (const auto& call : secrets->calls()) EXPECT_FALSE(call.allowInteraction);

  secrets->clearCalls();
  // The permission has to reach the search and also the read of each found item, or the prompt
  // would be lost halfway.
  store.devices(true);
  store.read(idNumber(1), true);
  const auto calls = secrets->calls();
  ASSERT_EQ(calls.size(), 3u);  // search, the one read of devices(true), read(id, true)
  for (const auto& call : calls) EXPECT_TRUE(call.allowInteraction);
}

TEST_F(KeychainTrustStoreTest, AuthorizeAccessUnlocksThenChecksWithoutInteraction) {
  store.save(device(1));
  secrets->setLocked(true);
  secrets->setUnlockAllowed(true);
  secrets->clearCalls();
  EXPECT_NO_THROW(store.authorizeAccess());
  EXPECT_FALSE(secrets->isLocked());
  const auto calls = secrets->calls();
  // With one phone stored, a pass is a search and one read. The first pass may ask the user; the
  // second may not, and so proves that later silent calls will work. Unlocking the default
  // collection is not an item operation and does not appear in the log.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[0].allowInteraction);
  EXPECT_TRUE(calls[1].allowInteraction);
  EXPECT_FALSE(calls[2].allowInteraction);
  EXPECT_FALSE(calls[3].allowInteraction);
  EXPECT_EQ(accessRequests, 0);
  EXPECT_EQ(store.devices().size(), 1u);
}

TEST_F(KeychainTrustStoreTest, AuthorizeAccessUnlocksAnEmptyLockedStoreForTheNextSave) {
  for (const bool userAgrees : {true, false}) {
    SCOPED_TRACE(userAgrees ? "the user unlocks" : "the user refuses");
    secrets->setLocked(true);
    secrets->setUnlockAllowed(userAgrees);
    accessRequests = 0;
    if (userAgrees) {
      // Nothing is stored yet, so no search or read can run into the lock and cause an unlock; the
      // collection itself has to be unlocked. The save below depends on it, as every add needs an
      // unlocked collection.
      EXPECT_NO_THROW(store.authorizeAccess());
      EXPECT_FALSE(secrets->isLocked());
      EXPECT_NO_THROW(store.save(device(1)));
    } else {
      EXPECT_THROW(store.authorizeAccess(), KeychainStoreError);
      EXPECT_TRUE(secrets->isLocked());
      EXPECT_EQ(accessRequests, 1);
    }
  }
}

TEST_F(KeychainTrustStoreTest, AuthorizeAccessThrowsTheFirstError) {
  store.save(device(1));
  secrets->setLocked(true);
  secrets->setUnlockAllowed(false);  // the user refuses the prompt
  secrets->clearCalls();
  try {
    store.authorizeAccess();
    FAIL() << "a refused unlock passed";
  } catch (const KeychainStoreError& error) {
    // A refused prompt gives authFailed, whereas a call that may not ask at all gives
    // interactionNotAllowed. Both count as needing the user, so the notice is raised here as well.
    EXPECT_EQ(error.status, secret_status::authFailed);
    EXPECT_EQ(error.operation, "read");
  }
  EXPECT_EQ(accessRequests, 1);

  // A refusal ends it: the silent pass is not tried.
  EXPECT_EQ(secrets->calls().size(), 1u);

  // Once the prompt was answered, the silent pass has the last word.
  secrets->setUnlockAllowed(true);
  // The skipped search is the interactive one, which acts normally and unlocks the store; the
  // failure then meets the search of the silent pass.
  secrets->failNext(Operation::search, secret_status::notAvailable, /*skip=*/1);
  try {
    store.authorizeAccess();
    FAIL() << "a failed check passed";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::notAvailable);
  }
  // The unlock is not undone by the failed check, so the store stays open although
  // authorizeAccess() threw.
  EXPECT_FALSE(secrets->isLocked());
}

TEST_F(KeychainTrustStoreTest, WithoutACallbackAccessFailuresStillThrow) {
  // Has no onAccessRequired set. The failure path must check for that before calling it, or
  // something other than KeychainStoreError would come out.
  KeychainTrustStore silent(secrets, service);
  silent.save(device(1));
  secrets->setLocked(true);
  EXPECT_THROW(silent.list(), KeychainStoreError);
}

// A handler that calls the store again must not find the lock still held by the failed call.
TEST_F(KeychainTrustStoreTest, OnAccessRequiredRunsOutsideTheLock) {
  store.save(device(1));
  secrets->setLocked(true);
  // A second instance is enough to run into a held lock, because the lock covers all instances and
  // not just the one whose call failed.
  KeychainTrustStore other(secrets, service);
  bool otherCallFinished = false;
  // Kept out here: should the lock be held, the attempt can only end after the failed call did.
  std::future<void> attempt;
  store.onAccessRequired = [&] {
    // Runs on another thread because the question is whether someone else can get in while the
    // handler is still running. The store is locked, so this list() throws as well; only that it
    // finishes counts.
    attempt = std::async(std::launch::async, [&] {
      try {
        other.list();
      } catch (const KeychainStoreError&) {
      }
    });
    // The time limit turns a held lock into a failed expectation: the handler returns after five
    // seconds and lets the failed call end, where an unlimited wait would hang the test.
    otherCallFinished = attempt.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  EXPECT_THROW(store.list(), KeychainStoreError);
  EXPECT_TRUE(otherCallFinished);
}

TEST_F(KeychainTrustStoreTest, CallsFromManyInstancesAndThreadsNeverOverlap) {
  constexpr int threads = 4;
  constexpr int rounds = 25;
  // Every store call yields 2000 times on entry, which gives unserialised threads a real chance to
  // be inside together. Without it the calls could be too short to overlap and the test would pass
  // by luck.
  secrets->setOverlapWindow(2000);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      // Each thread has its own instance, so a lock kept per instance would not be enough to pass.
      KeychainTrustStore own(secrets, service);
      for (int round = 0; round < rounds; ++round) {
        // Saves only once per thread: a second save of the same id would throw as a duplicate, and
        // an exception that leaves a thread's function ends the whole program.
        if (round == 0) own.save(device(std::uint8_t(t + 1)));
        own.list();
        own.read(idNumber(std::uint8_t(t + 1)));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(secrets->maximumConcurrentCalls(), 1);
  // Four phones stay under the limit of twenty, so all saves must have gone through, each with its
  // count and add undisturbed by the others.
  EXPECT_EQ(store.devices().size(), std::size_t(threads));
}

}  // namespace
}  // namespace tessavue
