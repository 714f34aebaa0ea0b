/*
 * Checks where the settings file lives and how boolean values are read from and written to it,
 * including when the file is damaged or cannot be replaced. The fixture gives each test its own
 * temporary folder, and the tests edit the file directly between calls to see what the object
 * makes of it. Some tests set environment variables, which stay set for the process, so a test
 * that relies on one sets it first.
 */
#include "platform/linux/xdg_defaults.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "tests/platform/login_item_test_support.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

// Also spelled out inside the JSON texts below, so a change here must be made there too.
constexpr const char* key = "Tessavue.loginItemConfigured.v1";

TEST(XdgConfigHome, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> configHome;  // nothing: unset
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/settings", "/srv/settings"},
      {std::nullopt, "/home/someone/.config"},
      {"", "/home/someone/.config"},
      {"relative/settings", "/home/someone/.config"},
  };
  ::setenv("HOME", "/home/someone", 1);
  for (const auto& testCase : cases) {
    // Unset, empty and relative values must fall back to .config under HOME; only an absolute path
    // is taken.
    if (testCase.configHome) {
      ::setenv("XDG_CONFIG_HOME", testCase.configHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(xdg::configHome(), fs::path(testCase.expected)) << testCase.expected;
  }
}

class XdgDefaultsTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder, so the first write has to make it.
  fs::path config() const { return fs::path(folder.path()) / "config"; }
  fs::path file() const { return config() / "tessavue" / "defaults.json"; }

  testing::TemporaryFolder folder;
};

TEST_F(XdgDefaultsTest, ValuesOutliveTheObjectAndOtherKeysSurvive) {
  ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  {
    XdgDefaults defaults;  // from the environment
    EXPECT_EQ(defaults.file(), file());
    EXPECT_FALSE(defaults.boolForKey(key));
    EXPECT_TRUE(defaults.setBool(key, false));  // creates the folders
    EXPECT_FALSE(defaults.boolForKey(key));
    // Changes the file behind the live object. The next write must start from these contents, or
    // "other" and "flag" would be lost.
    writeText(file(), R"({"other": [1, "two"], "flag": true})");
    EXPECT_TRUE(defaults.setBool(key, true));
  }
  XdgDefaults reopened(config());
  EXPECT_TRUE(reopened.boolForKey(key));
  EXPECT_TRUE(reopened.boolForKey("flag"));
  // Present but an array, so it reads as false.
  EXPECT_FALSE(reopened.boolForKey("other"));
  EXPECT_NE(readText(file()).find("\"two\""), std::string::npos);
  EXPECT_TRUE(reopened.setBool(key, false));
  EXPECT_FALSE(XdgDefaults(config()).boolForKey(key));
  // One rename per write: no temporary file is left behind, and the file is the user's alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(file().parent_path()).permissions(), fs::perms(0700));
}

// Whatever is in the file, reading gives "unset" rather than a crash, and the next write
// replaces it with a good file.
TEST_F(XdgDefaultsTest, ACorruptFileReadsAsEmpty) {
  // The key is true in well-formed JSON of over 70 KiB, so reading false shows that a file this
  // large is refused.
  const std::string oversized =
      std::string(R"({"Tessavue.loginItemConfigured.v1": true, "pad": ")") +
      std::string(70 * 1024, 'x') + "\"}";
  // Text and numbers do not count as true, and one string of invalid UTF-8 spoils a file whose
  // flag is fine. The NUL bytes need an explicit length, as a plain C string would end at the
  // first.
  const std::string cases[] = {
      "",
      "{",
      "[true]",
      "null",
      "true",
      R"({"Tessavue.loginItemConfigured.v1": "true"})",
      R"({"Tessavue.loginItemConfigured.v1": 1})",
      "{\"Tessavue.loginItemConfigured.v1\": true, \"bad\": \"\xff\xfe\"}",
      std::string("\0\0\0\0", 4),
      oversized,
  };
  for (const auto& contents : cases) {
    writeText(file(), contents);
    XdgDefaults defaults(config());
    EXPECT_FALSE(defaults.boolForKey(key)) << contents.substr(0, 60);
    EXPECT_TRUE(defaults.setBool(key, true));
    EXPECT_TRUE(defaults.boolForKey(key)) << contents.substr(0, 60);
  }
}

TEST_F(XdgDefaultsTest, AWriteThatFailsSaysSoAndKeepsTheOldFile) {
  std::vector<std::string> lines;
  // The sink refers to the local `lines`, so it must be removed before the test returns. That is
  // why the ASSERT, which can return early, comes after the removal.
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  // The file's place taken by a folder: nothing can be read or renamed over it.
  fs::create_directories(file());
  XdgDefaults defaults(config());
  EXPECT_FALSE(defaults.boolForKey(key));
  EXPECT_FALSE(defaults.setBool(key, true));
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
  fs::remove(file());

  // A read-only folder.
  writeText(file(), R"({"Tessavue.loginItemConfigured.v1": true})");
  // Another account must be able to walk down to the file and read it, while 0555 stops it
  // creating or renaming anything beside it.
  fs::permissions(folder.path(), fs::perms(0755));
  fs::permissions(config(), fs::perms(0755));
  fs::permissions(file().parent_path(), fs::perms(0555));
  fs::permissions(file(), fs::perms(0644));
  // Root ignores permission bits, so the refusal shows only in a process without privileges.
  const std::string result = testing::runWithoutPrivileges([&] {
    XdgDefaults readOnly(config());
    return std::string(readOnly.boolForKey(key) ? "read " : "unread ") +
           (readOnly.setBool(key, false) ? "written" : "refused");
  });
  EXPECT_EQ(result, "read refused");
  fs::permissions(file().parent_path(), fs::perms(0700));
  // The refused write left the old value in place.
  EXPECT_TRUE(defaults.boolForKey(key));
  setLogSink(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("Couldn’t save settings: ")) << lines[0];
}

}  // namespace
}  // namespace tessavue
