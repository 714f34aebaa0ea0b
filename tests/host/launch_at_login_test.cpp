/*
 * Tests the launch-at-login controller first over a fake login item with settings in memory, then
 * over real XDG settings and an autostart entry in a temporary folder. The controller reaches the
 * outside through a set of collaborators, which is where the tests swap in the fake or the
 * disk-backed services. A flag in the settings records that the offer is settled, and a second
 * controller over the same storage stands for the next launch. The disk fixture sets
 * XDG_CONFIG_HOME before each test, so even a controller with default collaborators looks inside
 * the temporary folder.
 */
#include "app/host/launch_at_login_controller.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <QVariant>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xdg_defaults.hpp"
#include "platform/linux/xdg_login_item_service.hpp"
#include "tests/platform/login_item_test_support.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

namespace fs = std::filesystem;
// Holds true once the offer is settled, whether by a change, by declining or because a login item
// already existed. While the offer is merely showing, the key stays absent.
constexpr std::string_view key = LaunchAtLoginController::configuredKey;

// The system's login item as the controller sees it: a status, and the two changes, which may
// be told to fail.
struct FakeLoginItem {
  explicit FakeLoginItem(LoginItemStatus status = LoginItemStatus::notRegistered)
      : status(status) {}

  LoginItemStatus status;
  std::vector<std::string> calls;
  // While set, each change throws a LoginItemError with this text and leaves status alone; reset
  // it to let changes succeed again.
  std::optional<std::string> failure;

  // The callbacks capture this, so the fake must outlive the controller and stay in place. They
  // read status at call time, which lets a test change it and then call refresh, while installed
  // is fixed here.
  LaunchAtLoginCollaborators collaborators(std::shared_ptr<Defaults> defaults, bool installed) {
    LaunchAtLoginCollaborators result;
    result.defaults = std::move(defaults);
    result.isInstalledApp = [installed] { return installed; };
    result.serviceStatus = [this] { return status; };
    result.registerItem = [this] { change("register", LoginItemStatus::enabled); };
    result.unregisterItem = [this] { change("unregister", LoginItemStatus::notRegistered); };
    return result;
  }

 private:
  void change(const char* call, LoginItemStatus next) {
    // Recorded before the failure check, so a change that throws still counts as attempted.
    calls.emplace_back(call);
    if (failure) throw LoginItemError(*failure);
    status = next;
  }
};

TEST(LaunchAtLoginController, OffersOnceOnlyToTheInstalledAppWithoutALoginItem) {
  struct Case {
    const char* name;
    bool installed;
    bool answered;
    LoginItemStatus status;
    bool offers;
    bool keySetAfter;
  };
  // An item that is enabled or waiting for approval settles the question without asking, so the
  // key gets set. A copy elsewhere leaves the key absent, because nothing has been answered.
  const Case cases[] = {
      {"first launch", true, false, LoginItemStatus::notRegistered, true, false},
      {"status not found", true, false, LoginItemStatus::notFound, true, false},
      {"copy elsewhere", false, false, LoginItemStatus::notRegistered, false, false},
      {"already answered", true, true, LoginItemStatus::notRegistered, false, true},
      {"already on", true, false, LoginItemStatus::enabled, false, true},
      {"waiting for approval", true, false, LoginItemStatus::requiresApproval, false, true},
  };
  for (const auto& testCase : cases) {
    auto defaults = std::make_shared<MemoryDefaults>();
    if (testCase.answered) defaults->setBool(key, true);
    FakeLoginItem item{testCase.status};
    LaunchAtLoginController controller(item.collaborators(defaults, testCase.installed));
    controller.offerIfFirstLaunch();
    EXPECT_EQ(controller.offersAutomaticLaunch(), testCase.offers) << testCase.name;
    // Tests for presence, not value, so a stored false would not pass as an unanswered offer.
    EXPECT_EQ(defaults->contains(key), testCase.keySetAfter) << testCase.name;
    // Deciding about the offer may read the status but must not change the login item.
    EXPECT_TRUE(item.calls.empty()) << testCase.name;
  }
}

TEST(LaunchAtLoginController, ChangesOnlyWhatNeedsChanging) {
  struct Case {
    bool value;
    LoginItemStatus status;
    std::vector<std::string> calls;
    bool enabled;
    bool needsApproval;
  };
  using enum LoginItemStatus;
  // Turning on from requiresApproval makes no call, since the item is registered already: enabled
  // stays false and needsApproval true. Turning off from notFound still unregisters, while from
  // notRegistered it does nothing.
  const Case cases[] = {
      {true, notRegistered, {"register"}, true, false},
      {true, notFound, {"register"}, true, false},
      {true, enabled, {}, true, false},
      {true, requiresApproval, {}, false, true},
      {false, notRegistered, {}, false, false},
      {false, enabled, {"unregister"}, false, false},
      {false, requiresApproval, {"unregister"}, false, false},
      {false, notFound, {"unregister"}, false, false},
  };
  for (const auto& testCase : cases) {
    const auto label = std::string(testCase.value ? "on" : "off") + " from status " +
                       std::to_string(static_cast<int>(testCase.status));
    auto defaults = std::make_shared<MemoryDefaults>();
    FakeLoginItem item{testCase.status};
    LaunchAtLoginController controller(item.collaborators(defaults, true));
    // Puts the offer up for notRegistered and notFound, so the checks below show that setEnabled
    // takes it down and records the answer, even in the row where off from notRegistered makes no
    // call.
    controller.offerIfFirstLaunch();
    controller.setEnabled(testCase.value);
    EXPECT_EQ(item.calls, testCase.calls) << label;
    EXPECT_EQ(controller.enabled(), testCase.enabled) << label;
    EXPECT_EQ(controller.needsApproval(), testCase.needsApproval) << label;
    EXPECT_FALSE(controller.offersAutomaticLaunch()) << label;
    EXPECT_TRUE(defaults->boolForKey(key)) << label;
    EXPECT_TRUE(controller.errorMessage().isNull()) << label;
  }
}

TEST(LaunchAtLoginController, AFailedChangeKeepsTheStateAndShowsWhyUntilTheNextChange) {
  auto defaults = std::make_shared<MemoryDefaults>();
  FakeLoginItem item;
  LaunchAtLoginController controller(item.collaborators(defaults, true));
  int errorSignals = 0;
  QObject::connect(&controller, &LaunchAtLoginController::errorMessageChanged,
                   [&] { ++errorSignals; });
  controller.offerIfFirstLaunch();

  item.failure = "The disk is full.";
  controller.setEnabled(true);
  EXPECT_EQ(controller.errorMessage(),
            QStringLiteral("Couldn’t change automatic launch: The disk is full."));
  EXPECT_FALSE(controller.enabled());
  EXPECT_FALSE(controller.offersAutomaticLaunch());
  // A failed attempt still counts as an answer: the offer is gone and the key is set although
  // nothing was registered.
  EXPECT_TRUE(defaults->boolForKey(key));

  item.failure.reset();
  controller.setEnabled(true);
  EXPECT_TRUE(controller.errorMessage().isNull());
  EXPECT_TRUE(controller.enabled());

  item.failure = "Permission denied.";
  controller.setEnabled(false);
  EXPECT_EQ(controller.errorMessage(),
            QStringLiteral("Couldn’t change automatic launch: Permission denied."));
  // The failed removal left the item enabled, and the controller goes on showing that instead of
  // the requested value.
  EXPECT_TRUE(controller.enabled());
  // One signal each for the first message, its clearing by the successful change, and the second
  // message.
  EXPECT_EQ(errorSignals, 3);
}

TEST(LaunchAtLoginController, DecliningHidesTheOfferForGood) {
  auto defaults = std::make_shared<MemoryDefaults>();
  // Lives outside the inner block because the collaborators of both controllers point to it.
  FakeLoginItem item;
  {
    LaunchAtLoginController controller(item.collaborators(defaults, true));
    int offerSignals = 0;
    QObject::connect(&controller, &LaunchAtLoginController::offersAutomaticLaunchChanged,
                     [&] { ++offerSignals; });
    controller.offerIfFirstLaunch();
    EXPECT_TRUE(controller.offersAutomaticLaunch());
    EXPECT_FALSE(defaults->contains(key));
    controller.declineOffer();
    EXPECT_FALSE(controller.offersAutomaticLaunch());
    // Asking again in the same run must not bring a declined offer back.
    controller.offerIfFirstLaunch();
    EXPECT_FALSE(controller.offersAutomaticLaunch());
    // One signal for showing the offer and one for hiding it; the repeated call adds none.
    EXPECT_EQ(offerSignals, 2);
  }
  // The first controller is gone by now, so the answer can reach this one just through defaults.
  LaunchAtLoginController nextLaunch(item.collaborators(defaults, true));
  nextLaunch.offerIfFirstLaunch();
  EXPECT_FALSE(nextLaunch.offersAutomaticLaunch());
  EXPECT_TRUE(item.calls.empty());
  EXPECT_FALSE(nextLaunch.enabled());
}

TEST(LaunchAtLoginController, RefreshFollowsTheSystemAndSignalsOnlyChanges) {
  auto defaults = std::make_shared<MemoryDefaults>();
  FakeLoginItem item{LoginItemStatus::enabled};
  LaunchAtLoginController controller(item.collaborators(defaults, true));
  EXPECT_TRUE(controller.enabled());  // read once by the constructor
  int enabledSignals = 0;
  int approvalSignals = 0;
  QObject::connect(&controller, &LaunchAtLoginController::enabledChanged,
                   [&] { ++enabledSignals; });
  QObject::connect(&controller, &LaunchAtLoginController::needsApprovalChanged,
                   [&] { ++approvalSignals; });
  // The status is still what the constructor read, so this call must not signal.
  controller.refresh();
  item.status = LoginItemStatus::requiresApproval;
  controller.refresh();
  controller.refresh();
  EXPECT_FALSE(controller.enabled());
  EXPECT_TRUE(controller.needsApproval());
  item.status = LoginItemStatus::notFound;
  controller.refresh();
  EXPECT_FALSE(controller.needsApproval());
  // Only the step from enabled to requiresApproval changes enabled; it is already false when the
  // status becomes notFound. Approval changes on both steps, hence two signals, and the repeated
  // refresh between them adds nothing.
  EXPECT_EQ(enabledSignals, 1);
  EXPECT_EQ(approvalSignals, 2);
  // What the window binds to.
  EXPECT_EQ(controller.property("needsApproval").toBool(), false);
  EXPECT_TRUE(controller.property("errorMessage").toString().isNull());
}

// The controller over the real settings file and autostart entry in a private configuration
// folder.
class LaunchAtLoginOnDisk : public ::testing::Test {
 protected:
  // The read-only test runs its controller without privileges, so the folder and the path down to
  // the executable are opened to other users here.
  void SetUp() override {
    fs::permissions(folder.path(), fs::perms(0755));
    makeExecutableReachable();
    ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }

  void makeExecutableReachable() {
    testing::makeExecutable(executable());
    // Visits "bin" and then "Quenby Arc", and stops at the temporary folder, which SetUp has
    // opened already. The executable must lie below that folder, or the comparison would never end
    // the loop.
    for (auto path = executable().parent_path(); path != fs::path(folder.path());
         path = path.parent_path()) {
      fs::permissions(path, fs::perms(0755));
    }
  }

  // SetUp does not create this folder, so a test can take its absence as proof that nothing was
  // written.
  fs::path config() const { return fs::path(folder.path()) / "config"; }
  fs::path entry() const { return config() / "autostart" / "tessavue.desktop"; }
  fs::path settings() const { return config() / "tessavue" / "defaults.json"; }
  // The space in the folder name makes the quoting of the path in the autostart entry matter.
  fs::path executable() const {
    return fs::path(folder.path()) / "Quenby Arc" / "bin" / "tessavue";
  }

  // Each call builds new settings and service objects, so two controllers share nothing but the
  // files on disk.
  LaunchAtLoginCollaborators collaborators(bool installed = true) const {
    return LaunchAtLoginCollaborators::forService(
        std::make_shared<XdgDefaults>(config()),
        std::make_shared<XdgLoginItemService>(config(), executable()),
        [installed] { return installed; });
  }

  testing::TemporaryFolder folder;
};

TEST_F(LaunchAtLoginOnDisk, AcceptingTheOfferWritesTheEntryAndTheAnswerOnce) {
  LaunchAtLoginController controller(collaborators());
  controller.offerIfFirstLaunch();
  EXPECT_TRUE(controller.offersAutomaticLaunch());
  EXPECT_FALSE(fs::exists(settings()));  // nothing recorded until the user answers

  controller.setEnabled(true);
  EXPECT_TRUE(controller.enabled());
  EXPECT_TRUE(controller.errorMessage().isNull());
  // The closing quote is followed directly by the newline, so the entry must start the program
  // without arguments.
  EXPECT_NE(testing::readText(entry()).find("Exec=\"" + executable().string() + "\"\n"),
            std::string::npos);
  // Reads through a separate settings object, which shows that the answer reached the file and not
  // just the controller's own copy.
  EXPECT_TRUE(XdgDefaults(config()).boolForKey(key));

  LaunchAtLoginController nextLaunch(collaborators());
  EXPECT_TRUE(nextLaunch.enabled());
  nextLaunch.offerIfFirstLaunch();
  EXPECT_FALSE(nextLaunch.offersAutomaticLaunch());

  // Switched off behind our back (a session settings tool hides the entry).
  testing::writeText(entry(), testing::readText(entry()) + "Hidden=true\n");
  // The entry was edited outside the controller, which takes up the new state here.
  nextLaunch.refresh();
  EXPECT_FALSE(nextLaunch.enabled());
  nextLaunch.setEnabled(true);
  EXPECT_TRUE(nextLaunch.enabled());
  // Switching on again must drop the Hidden line, which would otherwise keep the entry disabled.
  EXPECT_EQ(testing::readText(entry()).find("Hidden"), std::string::npos);

  nextLaunch.setEnabled(false);
  EXPECT_FALSE(nextLaunch.enabled());
  // Switching off deletes the entry instead of marking it hidden.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LaunchAtLoginOnDisk, ACopyOutsideTheInstallPrefixNeverOffersOrWrites) {
  LaunchAtLoginController controller;  // the system's collaborators, in our XDG_CONFIG_HOME
  controller.offerIfFirstLaunch();
  EXPECT_FALSE(controller.offersAutomaticLaunch());
  EXPECT_FALSE(controller.enabled());
  // Not even the configuration folder exists, which rules out a stored answer as well as an
  // autostart entry.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(LaunchAtLoginOnDisk, AReadOnlyFolderIsReportedInTheSwitch) {
  fs::create_directories(config());
  // Mode 0555 allows listing and entering the folder but not creating anything in it, so saving
  // the entry must fail.
  fs::permissions(config(), fs::perms(0555));
  // Root ignores these permission bits and could still write, so the change runs without
  // privileges. The message and the switch state come back joined in one string, compared in a
  // single check.
  const std::string shown = testing::runWithoutPrivileges([&] {
    LaunchAtLoginController controller(collaborators());
    controller.setEnabled(true);
    return controller.errorMessage().toStdString() + (controller.enabled() ? " (on)" : " (off)");
  });
  EXPECT_EQ(shown,
            "Couldn’t change automatic launch: The startup entry could not be saved (Permission "
            "denied). (off)");
  EXPECT_FALSE(fs::exists(entry()));
  fs::permissions(config(), fs::perms(0755));
}

}  // namespace
}  // namespace tessavue
