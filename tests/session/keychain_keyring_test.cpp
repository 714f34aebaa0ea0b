// The remembered-phone store against a real GNOME Keyring, on a private D-Bus bus of this test
// program. The keyring's files live in a temporary folder; the user's own keyring and session bus
// are never reached.

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/session/keychain_trust_store.hpp"
#include "common/base64.hpp"
#include "tests/session/keychain_keyring_services.hpp"

namespace tessavue {
namespace {

using testing::GnomeKeyring;
using testing::PrivateBusEnvironment;
using testing::PrivateSessionBus;
using testing::TemporaryFolder;

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

// Runs a command line tool to its end with `input` on its standard input; its standard output, and
// its standard error when `withErrors`, is captured.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {},
                   bool withErrors = false) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (withErrors) dup2(out[1], STDERR_FILENO);
    execvp(argp[0], argp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) [[maybe_unused]]
    auto written = write(in[1], input.data(), input.size());
  close(in[1]);
  ToolResult result;
  char chunk[512];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    result.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

PrivateBusEnvironment* const privateBus = static_cast<PrivateBusEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment));

// Each test gets a keyring daemon of its own, with a fresh login keyring in a temporary home.
class KeyringTest : public ::testing::Test {
 protected:
  void startKeyring() { testing::startKeyring(keyring, folder.path(), privateBus->bus->address()); }
  void stopKeyring() { testing::stopKeyring(keyring); }

  void TearDown() override { stopKeyring(); }

  // Locks the default collection, as the desktop does after a while or on a screen lock.
  void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
  }

  static TrustedDevice device(const std::string& name, double createdAt) {
    auto made = TrustedDevice::create(name);
    made.createdAt = dateFromSecondsSinceReferenceDate(createdAt);
    return made;
  }

  KeychainTrustStore makeStore() {
    KeychainTrustStore store;
    store.onAccessRequired = [this] { ++accessRequests; };
    return store;
  }

  TemporaryFolder folder;
  std::optional<GnomeKeyring> keyring;
  int accessRequests = 0;
};

TEST_F(KeyringTest, SavedPhonesAreListedReadAndRemoved) {
  startKeyring();
  auto store = makeStore();
  EXPECT_TRUE(store.list().empty());
  EXPECT_TRUE(store.devices().empty());

  const auto older = device("Pixel 9", 700000000);
  const auto newer = device("Galaxy S24", 710000000.5);
  store.save(older);
  store.save(newer);

  // devices() orders by the records' dates.
  const auto devices = store.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, newer.id);
  EXPECT_EQ(devices[0].secret.bytes(), newer.secret.bytes());
  EXPECT_EQ(devices[1].id, older.id);

  const auto read = store.read(older.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "Pixel 9");
  EXPECT_EQ(read->secret.bytes(), older.secret.bytes());
  EXPECT_EQ(read->createdAt, older.createdAt);

  // The keyring's own creation dates order list(); two saves may share a second.
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_GE(listed[0].createdAt, listed[1].createdAt);
  EXPECT_LE(listed[0].createdAt, std::chrono::system_clock::now());
  EXPECT_GT(listed[0].createdAt, std::chrono::system_clock::now() - std::chrono::minutes(5));
  std::vector<std::string> names = {listed[0].name, listed[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Galaxy S24", "Pixel 9"}));

  store.remove(older.id);
  EXPECT_FALSE(store.read(older.id));
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].id, newer.id);
  EXPECT_NO_THROW(store.remove(older.id));
  EXPECT_EQ(accessRequests, 0);
}

// Other tools see the items under the same attributes, with the label as their title.
TEST_F(KeyringTest, SavedItemsAreVisibleToSecretTool) {
  startKeyring();
  auto store = makeStore();
  const auto saved = device("Pixel 9", 700000000);
  store.save(saved);
  // secret-tool writes the attributes to standard error.
  const auto found = runTool(
      {"secret-tool", "search", "--all", "service", KeychainTrustStore::defaultService}, {}, true);
  EXPECT_EQ(found.exitCode, 0);
  EXPECT_NE(found.output.find("label = Tessavue \u2014 Pixel 9"), std::string::npos)
      << found.output;
  EXPECT_NE(found.output.find("attribute.account = " + base64Encode(saved.id)), std::string::npos)
      << found.output;

  const auto secret =
      runTool({"secret-tool", "lookup", "service", KeychainTrustStore::defaultService, "account",
               base64Encode(saved.id)});
  EXPECT_EQ(secret.exitCode, 0);
  const auto record = TrustedDevice::fromJSONText(secret.output);
  ASSERT_TRUE(record) << "the stored secret is not the record's JSON";
  EXPECT_EQ(record->secret.bytes(), saved.secret.bytes());
}

TEST_F(KeyringTest, ItemStoredBySecretToolIsFound) {
  startKeyring();
  const auto record = device("Phone", 705000000);
  const auto stored =
      runTool({"secret-tool", "store", "--label=Tessavue \u2014 Phone", "service",
               KeychainTrustStore::defaultService, "account", base64Encode(record.id)},
              record.jsonText());
  ASSERT_EQ(stored.exitCode, 0);

  auto store = makeStore();
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, record.id);
  EXPECT_EQ(listed[0].name, "Phone");
  const auto read = store.read(record.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->secret.bytes(), record.secret.bytes());
  EXPECT_EQ(store.devices().size(), 1u);

  // One item per phone: the same id cannot be saved next to it.
  try {
    store.save(record);
    FAIL() << "a second item for the same phone was added";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::duplicateItem);
  }
  store.remove(record.id);
  EXPECT_TRUE(store.list().empty());
}

TEST_F(KeyringTest, LockedKeyringRefusesEveryCallWithoutInteraction) {
  startKeyring();
  auto store = makeStore();
  const auto saved = device("Pixel 9", 700000000);
  store.save(saved);
  lockDefaultCollection();

  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"list", [&] { store.list(); }},
      {"read", [&] { store.devices(); }},
      {"read", [&] { store.read(saved.id); }},
      {"list", [&] { store.save(device("Other", 1)); }},
      {"remove", [&] { store.remove(saved.id); }},
  };
  for (const auto& [word, call] : calls) {
    accessRequests = 0;
    try {
      call();
      ADD_FAILURE() << word << " passed on a locked keyring";
    } catch (const KeychainStoreError& error) {
      EXPECT_EQ(error.status, -25308) << word;
      EXPECT_EQ(error.operation, word);
    }
    EXPECT_EQ(accessRequests, 1) << word;
  }

  // Here nobody can answer the unlock prompt, which counts as refused.
  accessRequests = 0;
  try {
    store.authorizeAccess();
    FAIL() << "access was granted without an unlock";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::authFailed);
    EXPECT_EQ(error.operation, "read");
  }
  EXPECT_EQ(accessRequests, 1);

  // The item is still there, locked.
  const auto found = runTool(
      {"secret-tool", "search", "--all", "service", KeychainTrustStore::defaultService}, {}, true);
  EXPECT_NE(found.output.find(base64Encode(saved.id)), std::string::npos) << found.output;
}

// After an automatic login the keyring is locked and, before the first phone, empty. The first save
// cannot be made without the user; the user's answer to "Allow saved device access" unlocks the
// collection itself, so the next save works.
TEST_F(KeyringTest, ALockedEmptyKeyringIsUnlockedWhenTheUserAnswersThePrompt) {
  startKeyring();
  lockDefaultCollection();
  auto store = makeStore();
  try {
    store.save(device("Pixel 9", 700000000));
    FAIL() << "saved into a locked keyring";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::interactionNotAllowed);
  }

  const auto user = testing::PromptAnswerer::start(privateBus->bus->address(), /*unlock=*/true);
  ASSERT_TRUE(user) << "the prompter's name could not be owned";
  accessRequests = 0;
  EXPECT_NO_THROW(store.authorizeAccess());
  EXPECT_GE(user->prompts(), 1) << "the user was never asked";
  EXPECT_EQ(accessRequests, 0);

  const auto saved = device("Pixel 9", 700000000);
  EXPECT_NO_THROW(store.save(saved));
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, saved.id);
}

TEST_F(KeyringTest, ALockedEmptyKeyringThatStaysLockedFailsTheRequest) {
  startKeyring();
  lockDefaultCollection();
  auto store = makeStore();
  const auto user = testing::PromptAnswerer::start(privateBus->bus->address(), /*unlock=*/false);
  ASSERT_TRUE(user) << "the prompter's name could not be owned";
  accessRequests = 0;
  try {
    store.authorizeAccess();
    FAIL() << "access was granted while the keyring stayed locked";
  } catch (const KeychainStoreError& error) {
    EXPECT_EQ(error.status, secret_status::authFailed);
    EXPECT_EQ(error.operation, "read");
  }
  EXPECT_GE(user->prompts(), 1) << "the user was never asked";
  EXPECT_EQ(accessRequests, 1) << "the notice stays";
  EXPECT_THROW(store.save(device("Pixel 9", 700000000)), KeychainStoreError);
}

// Nothing is cached: what was saved is there for the next keyring daemon reading the same files.
TEST_F(KeyringTest, RememberedPhonesOutliveTheKeyringDaemon) {
  startKeyring();
  const auto saved = device("Pixel 9", 700000000);
  makeStore().save(saved);
  stopKeyring();

  startKeyring();
  auto store = makeStore();
  const auto read = store.read(saved.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->secret.bytes(), saved.secret.bytes());
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].name, "Pixel 9");
}

// Without a Secret Service every call fails as such; nothing passes for empty or done.
TEST_F(KeyringTest, MissingSecretServiceIsAnErrorNotAnEmptyStore) {
  auto store = makeStore();
  const auto saved = device("Pixel 9", 700000000);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"list", [&] { store.list(); }},
      {"read", [&] { store.devices(); }},
      {"read", [&] { store.read(saved.id); }},
      {"list", [&] { store.save(saved); }},
      {"remove", [&] { store.remove(saved.id); }},
  };
  for (const auto& [word, call] : calls) {
    try {
      call();
      ADD_FAILURE() << word << " passed without a Secret Service";
    } catch (const KeychainStoreError& error) {
      EXPECT_EQ(error.status, secret_status::notAvailable) << word;
      EXPECT_EQ(error.operation, word);
    }
  }
  EXPECT_EQ(accessRequests, 0);
}

}  // namespace
}  // namespace tessavue
