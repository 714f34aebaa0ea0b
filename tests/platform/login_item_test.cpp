/*
 * Checks the autostart entry that makes a desktop session start the application: writing it,
 * removing it, judging whether it is switched on, and reporting failures. The service writes a
 * desktop file into a temporary configuration folder, and launchedCommand reads its Exec line back
 * as a launcher would, so tests compare the resulting command rather than the raw text. That
 * reader also passes the value through strictlyUnquoted and returns nothing unless both readings
 * agree. Registering needs an executable that exists, so tests that expect success create one
 * first.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xdg_login_item_service.hpp"
#include "tests/platform/login_item_test_support.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

namespace fs = std::filesystem;
using testing::makeExecutable;
using testing::readText;
using testing::writeText;

// The one quoted argument of an Exec value, read strictly by the Desktop Entry rules: inside the
// quotes, the double quote, backtick, dollar sign and backslash must each be escaped with a
// backslash, and nothing else may be. Launchers that hand the line to a shell rely on this.
std::optional<std::string> strictlyUnquoted(const std::string& value) {
  // The size test matters for a lone quote, which is both the first and the last character.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string argument;
  // Runs over the characters between the outer quotes, leaving the closing one out.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      // A backslash just before the closing quote has nothing to escape. The value "a\" has 4
      // characters with the backslash at index 2, so 2 + 2 >= 4 refuses it.
      if (i + 2 >= value.size()) return std::nullopt;
      const char escaped = value[++i];
      if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') {
        return std::nullopt;
      }
      argument += escaped;
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;
    } else {
      argument += c;
    }
  }
  return argument;
}

// The command a desktop session runs for the entry, read the way GLib's launcher reads it: the
// key file's string escapes, then field codes (only %% may appear), then the quoting. Nothing
// when the entry does not also pass the strict reading above with the same result.
std::optional<std::vector<std::string>> launchedCommand(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::vector<std::string>> command;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // This call undoes the key file's own backslash escapes; the quoting is undone later. A single
    // backslash in a path is therefore written as four: they become two here and one after
    // unquoting.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    bool fieldCode = false;
    for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
      // %% becomes a single % and both characters are consumed. Any other %, even one at the very
      // end, marks a field code, which makes the function return nothing.
      if (*c != '%') {
        expanded += *c;
      } else if (c[1] == '%') {
        expanded += '%';
        ++c;
      } else {
        fieldCode = true;
      }
    }
    gint argc = 0;
    gchar** argv = nullptr;
    // argv is filled in only when parsing succeeds, so it is freed only in this branch, after its
    // strings have been copied.
    if (exec != nullptr && !fieldCode &&
        g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
      command.emplace(argv, argv + argc);
      g_strfreev(argv);
    }
    const auto strict = strictlyUnquoted(expanded);
    // GLib's parser also accepts single quotes, bare words and several arguments. Requiring
    // exactly one argument that equals the strict reading rejects entries that merely happen to
    // work with GLib.
    if (command && (!strict || command->size() != 1 || command->front() != *strict)) {
      command.reset();
    }
    // g_free accepts null, which exec is when the key is absent.
    g_free(exec);
  }
  g_key_file_free(file);
  return command;
}

class LoginItemTest : public ::testing::Test {
 protected:
  fs::path home() const { return folder.path(); }
  fs::path config() const { return home() / "config"; }
  fs::path entry() const { return config() / "autostart" / "tessavue.desktop"; }
  // Both paths are passed in, so the tests work on the temporary folder instead of the user's real
  // autostart entry.
  XdgLoginItemService service(const fs::path& executable) const {
    return XdgLoginItemService(config(), executable);
  }

  testing::TemporaryFolder folder;
};

TEST_F(LoginItemTest, EnableWritesTheEntryAndDisableRemovesIt) {
  const fs::path executable = home() / "prefix" / "bin" / "tessavue";
  makeExecutable(executable);
  auto loginItem = service(executable);
  // No folder exists yet, which must read as not registered rather than as an error.
  EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);

  loginItem.registerItem();
  EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
  const std::string text = readText(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The newlines on both sides make it match a whole line.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_EQ(launchedCommand(entry()), std::vector<std::string>{executable.string()});
  // Written in one rename: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1);
  // The service had to create this folder too, and must keep it to the user alone.
  EXPECT_EQ(fs::status(config()).permissions(), fs::perms(0700));

  loginItem.unregisterItem();
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
  EXPECT_NO_THROW(loginItem.unregisterItem());  // already gone is not a failure
}

TEST_F(LoginItemTest, StatusFollowsWhatTheSessionWouldStart) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no entry
    LoginItemStatus status;
  };
  // Only keys in the [Desktop Entry] group count, spaces around the equals sign and CRLF endings
  // are accepted, and Hidden[de] is a different key from Hidden.
  const Case cases[] = {
      {"missing", nullptr, LoginItemStatus::notRegistered},
      {"plain", "[Desktop Entry]\nType=Application\nExec=/bin/true\n", LoginItemStatus::enabled},
      {"hidden", "[Desktop Entry]\nExec=/bin/true\nHidden=true\n", LoginItemStatus::notRegistered},
      {"hidden with spaces and CRLF", "[Desktop Entry]\r\nHidden = true\r\n",
       LoginItemStatus::notRegistered},
      {"not hidden", "[Desktop Entry]\nHidden=false\n", LoginItemStatus::enabled},
      {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n",
       LoginItemStatus::notRegistered},
      {"hidden in another group",
       "[Desktop Entry]\nExec=/bin/true\n[Desktop Action x]\nHidden=true\n",
       LoginItemStatus::enabled},
      {"localised key is not the flag", "[Desktop Entry]\nHidden[de]=true\n",
       LoginItemStatus::enabled},
      {"commented out", "[Desktop Entry]\n# Hidden=true\n", LoginItemStatus::enabled},
  };
  // The entries name another program or none at all and can still count as enabled: status depends
  // on the entry being there and not switched off, not on its Exec line matching this path.
  auto loginItem = service("/usr/bin/tessavue");
  for (const auto& testCase : cases) {
    // Clears the previous case's entry, so each result depends on its own contents; removing a
    // file that is not there is no error.
    fs::remove(entry());
    if (testCase.contents != nullptr) writeText(entry(), testCase.contents);
    EXPECT_EQ(loginItem.status(), testCase.status) << testCase.name;
  }
}

TEST_F(LoginItemTest, EnablingReplacesAnEntryTheUserSwitchedOff) {
  const fs::path executable = home() / "bin" / "tessavue";
  makeExecutable(executable);
  writeText(entry(), "[Desktop Entry]\nExec=/old/tessavue\nHidden=true\n");
  auto loginItem = service(executable);
  ASSERT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
  // Registering replaces the whole file: the old Exec and Hidden=true both go, so the status
  // changes as well as the command.
  loginItem.registerItem();
  EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
  EXPECT_EQ(launchedCommand(entry()), std::vector<std::string>{executable.string()});
}

// Whatever the install folder is called, the session starts exactly that one file with no
// arguments: no character of the path splits it, adds arguments, expands a field code or
// reaches a shell.
TEST_F(LoginItemTest, ExecStartsExactlyTheExecutableWhateverItsPath) {
  // Different characters would break different steps: spaces the splitting, backslashes and quotes
  // the unquoting, dollar signs and backticks a shell, and percent signs the field codes. "%u" has
  // to be stored as "%%u" to come back unchanged.
  const char* folders[] = {
      "Quenby Arc",           "two  spaces and\\backslash",
      "quote\" and 'single'", "$(touch pwned) `id` ${HOME}",
      "percent %u %f %%",     "shell ;|&<>*?#~()[]{}!",
      "équipe ünïcode 画面",  "trailing space ",
  };
  for (const char* name : folders) {
    const fs::path executable = home() / name / "tessavue";
    makeExecutable(executable);
    // The same configuration folder serves all names, so each registration also overwrites the
    // entry before it.
    auto loginItem = service(executable);
    loginItem.registerItem();
    EXPECT_EQ(launchedCommand(entry()), std::vector<std::string>{executable.string()}) << name;
  }
  // Had the command substitution in one folder name been run, it would have created this file in
  // the working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(LoginItemTest, PathsNoEntryCanHoldAreRefusedAndNothingIsWritten) {
  // The rules broken here are that the path must be absolute, hold no control characters such as
  // newline or tab, and be valid UTF-8.
  const fs::path paths[] = {
      "relative/bin/tessavue",
      "",
      home() / "new\nline" / "tessavue",
      home() / "tab\there" / "tessavue",
      home() / "not utf-8 \xff" / "tessavue",
  };
  for (const auto& path : paths) {
    // No executable is created for these paths, so registerItem could also throw because the file
    // is missing. Calling desktopEntryExec directly shows that the path itself is refused.
    EXPECT_THROW(desktopEntryExec(path), LoginItemError) << path;
    auto loginItem = service(path);
    EXPECT_THROW(loginItem.registerItem(), LoginItemError) << path;
    EXPECT_FALSE(fs::exists(entry())) << path;
  }
}

TEST_F(LoginItemTest, AnEntryThatWouldStartNothingIsNotWritten) {
  auto missing = service(home() / "nowhere" / "tessavue");
  // A try block instead of EXPECT_THROW, because the message, which names the full path, is
  // checked as well.
  try {
    missing.registerItem();
    ADD_FAILURE() << "registered a missing executable";
  } catch (const LoginItemError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Quenby Arc is not installed at " + (home() / "nowhere" / "tessavue").string() + ".");
  }
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginItemTest, FailuresToChangeTheEntryAreReported) {
  const fs::path executable = home() / "bin" / "tessavue";
  // The executable exists, so the failure can only come from saving the entry.
  makeExecutable(executable);
  // The autostart folder's place taken by a file: fails for every account.
  writeText(config() / "autostart", "not a folder");
  auto blocked = service(executable);
  try {
    blocked.registerItem();
    ADD_FAILURE() << "registered into a file";
  } catch (const LoginItemError& error) {
    EXPECT_EQ(std::string(error.what()), "The startup entry could not be saved (Not a directory).");
  }
  // Clears the way so that the entry below can be written normally.
  fs::remove(config() / "autostart");

  // A read-only configuration folder, for writing and for removing.
  makeExecutable(executable);
  // The unprivileged process must still reach the executable; otherwise it could report that the
  // application is not installed instead of the permission error.
  fs::permissions(home(), fs::perms(0755));
  fs::permissions(home() / "bin", fs::perms(0755));
  // Written before the folders become read-only, so there is an entry whose removal can fail.
  XdgLoginItemService(config(), executable).registerItem();
  fs::permissions(config(), fs::perms(0555));
  // Deleting or creating a file needs write permission on its folder, not on the file, so 0555
  // here blocks both.
  fs::permissions(config() / "autostart", fs::perms(0555));
  // The outcome comes back as text: the error's message, or a word that fails the comparison if
  // the call unexpectedly succeeds.
  const std::string removeFailure = testing::runWithoutPrivileges([&] {
    try {
      XdgLoginItemService(config(), executable).unregisterItem();
      return std::string("removed");
    } catch (const LoginItemError& error) {
      return std::string(error.what());
    }
  });
  EXPECT_EQ(removeFailure, "The startup entry could not be removed (Permission denied).");
  EXPECT_TRUE(fs::exists(entry()));
  fs::remove(entry());
  const std::string saveFailure = testing::runWithoutPrivileges([&] {
    try {
      XdgLoginItemService(config(), executable).registerItem();
      return std::string("saved");
    } catch (const LoginItemError& error) {
      return std::string(error.what());
    }
  });
  EXPECT_EQ(saveFailure, "The startup entry could not be saved (Permission denied).");
  EXPECT_FALSE(fs::exists(entry()));
  // Gives back write permission so that the temporary folder can be deleted.
  fs::permissions(config() / "autostart", fs::perms(0755));
  fs::permissions(config(), fs::perms(0755));
}

TEST_F(LoginItemTest, OnlyTheInstalledExecutableCountsAsInstalled) {
  const fs::path installed = home() / "prefix" / "bin" / "tessavue";
  const fs::path copy = home() / "build" / "app" / "tessavue";
  makeExecutable(installed);
  makeExecutable(copy);
  // One link leads to a folder and one to the file itself, so both ways of reaching the same
  // executable by another path are tried.
  fs::create_directory_symlink(home() / "prefix", home() / "linked-prefix");
  fs::create_symlink(installed, home() / "launcher");
  struct Case {
    fs::path running;
    fs::path installed;
    bool isInstalled;
  };
  // Paths are compared by the file they lead to, after links and ".." are resolved. A copy with
  // the same name elsewhere does not count, nor does an installed path where nothing exists, and
  // /proc/self/exe leads to this test program.
  const Case cases[] = {
      {installed, installed, true},
      {home() / "launcher", installed, true},
      {installed, home() / "linked-prefix" / "bin" / "tessavue", true},
      {home() / "prefix" / "bin" / ".." / "bin" / "tessavue", installed, true},
      {copy, installed, false},
      {installed, home() / "nowhere" / "tessavue", false},
      {"/proc/self/exe", installed, false},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(isInstalledExecutable(testCase.running, testCase.installed), testCase.isInstalled)
        << testCase.running << " vs " << testCase.installed;
  }
  // This test program runs from the build tree, not from the install prefix.
  EXPECT_FALSE(isInstalledApplication());
  // The expected location is known and absolute even when the program runs from elsewhere, as
  // registering requires an absolute path.
  EXPECT_EQ(installedExecutable().filename(), "tessavue");
  EXPECT_TRUE(installedExecutable().is_absolute());
}

}  // namespace
}  // namespace tessavue
