// Every text the program shows is written for this desktop: no window text, tray text, notice or
// sentence sent to the phone may send the user to another platform's computer, key store, menu
// bar, login items, settings app, file manager or Command key. The check reads the string
// literals of every QML file and every C++ source of the programs, with adjacent literals joined
// so that a word split across two literals is still seen.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Language { cpp, qml };

bool isIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The string literals of a source text, comments skipped; literals separated only by white space
// or comments are one text, as the compiler joins them.
std::vector<std::string> literals(const std::string& source, Language language) {
  std::vector<std::string> found;
  std::string current;
  bool joining = false;
  const auto finish = [&] {
    if (joining) found.push_back(current);
    current.clear();
    joining = false;
  };
  std::size_t at = 0;
  const std::size_t size = source.size();
  while (at < size) {
    const char c = source[at];
    if (c == '/' && at + 1 < size && source[at + 1] == '/') {
      at = source.find('\n', at);
      if (at == std::string::npos) break;
      continue;
    }
    if (c == '/' && at + 1 < size && source[at + 1] == '*') {
      const std::size_t end = source.find("*/", at + 2);
      at = end == std::string::npos ? size : end + 2;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
      continue;
    }
    const bool rawString = language == Language::cpp && c == 'R' && at + 1 < size &&
                           source[at + 1] == '"' &&
                           (at == 0 || !isIdentifierCharacter(source[at - 1]));
    if (rawString) {
      const std::size_t open = source.find('(', at + 2);
      if (open == std::string::npos) break;
      const std::string closing = ")" + source.substr(at + 2, open - at - 2) + "\"";
      const std::size_t end = source.find(closing, open + 1);
      const std::size_t stop = end == std::string::npos ? size : end;
      current += source.substr(open + 1, stop - open - 1);
      joining = true;
      at = end == std::string::npos ? size : end + closing.size();
      continue;
    }
    const bool quote = c == '"' || (language == Language::qml && c == '\'');
    // In C++ a quote after a digit or a letter separates digits (1'000) or ends a prefix; only
    // double quotes open text there, and character literals are skipped whole.
    if (language == Language::cpp && c == '\'') {
      if (at > 0 && isIdentifierCharacter(source[at - 1])) {
        ++at;
        continue;
      }
      ++at;
      while (at < size && source[at] != '\'') at += source[at] == '\\' ? 2 : 1;
      ++at;
      finish();
      continue;
    }
    if (quote) {
      ++at;
      while (at < size && source[at] != c) {
        if (source[at] == '\\' && at + 1 < size) {
          current += source.substr(at, 2);
          at += 2;
        } else {
          current += source[at++];
        }
      }
      ++at;
      joining = true;
      continue;
    }
    finish();
    ++at;
  }
  finish();
  return found;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ForbiddenWord {
  const char* name;
  std::regex pattern;
};

const std::vector<ForbiddenWord>& forbiddenWords() {
  static const std::vector<ForbiddenWord> words = [] {
    const auto exact = std::regex::ECMAScript;
    const auto anyCase = std::regex::ECMAScript | std::regex::icase;
    return std::vector<ForbiddenWord>{
        {"Mac", std::regex(R"(\bMacs?\b)", exact)},
        {"macOS", std::regex(R"(\bmacOS\b|\bOS X\b)", anyCase)},
        {"Keychain", std::regex("Keychain", exact)},
        {"System Settings", std::regex(R"(System\s+(Settings|Preferences))", anyCase)},
        {"menu bar", std::regex(R"(menu[\s-]*bar)", anyCase)},
        {"Login Items", std::regex(R"(Login\s+Items?\b)", anyCase)},
        {"Finder", std::regex(R"(\bFinder\b)", exact)},
        {"Command key", std::regex(R"(⌘|⌥|\bCommand[-+ ]?(key|[A-Z]\b)|\bCmd\b)", exact)},
    };
  }();
  return words;
}

// The session protocol's close reasons keep the wording they have always had, word for word:
// whatever reads them matches them exactly.
const std::vector<std::string> keptCloseReasons = {
    "Disconnected on the Mac.",
    "Pairing declined on the Mac.",
    "This device could not be remembered. Pair again after checking the Mac.",
};

// Object names, keys, labels and reverse-domain names ("noticeKeychain",
// "com.tessavue.mac.trusted-devices.v2"): stored data and code, not words a person reads.
bool isIdentifier(const std::string& text) {
  static const std::regex identifier(R"(^[a-z][A-Za-z0-9_.\-]*$)");
  return std::regex_match(text, identifier);
}

std::vector<std::string> offences(const std::string& text) {
  std::vector<std::string> named;
  if (isIdentifier(text) ||
      std::find(keptCloseReasons.begin(), keptCloseReasons.end(), text) != keptCloseReasons.end()) {
    return named;
  }
  for (const ForbiddenWord& word : forbiddenWords()) {
    if (std::regex_search(text, word.pattern)) named.emplace_back(word.name);
  }
  return named;
}

TEST(DesktopWords, NoTextOfTheProgramsNamesAnotherPlatform) {
  // The reader first, on the ways a word could hide from it.
  const std::string fixture =
      "// Mac in a comment\n"
      "constexpr auto a = \"Open System \"  /* joined */\n"
      "    \"Settings now\"; auto n = 1'000'000; char q = '\"';\n"
      "auto k = \"com.tessavue.mac.keychain\"; auto m = R\"x(Use the menu bar)x\";\n";
  EXPECT_EQ(literals(fixture, Language::cpp),
            (std::vector<std::string>{"Open System Settings now", "com.tessavue.mac.keychain",
                                      "Use the menu bar"}));
  EXPECT_EQ(literals("Text { text: 'Your Mac' + \" app\" } // Finder", Language::qml),
            (std::vector<std::string>{"Your Mac", " app"}));
  const std::vector<std::pair<std::string, bool>> samples = {
      {"Your Mac, within reach.", true},
      {"in your Mac’s Keychain.", true},
      {"Open Login Items…", true},
      {"Use the menu-bar controls", true},
      {"Approve Finder’s prompt", true},
      {"copy it (⌘C)", true},
      {"Command-Q quits", true},
      {"macOS may ask you", true},
      {"Your computer, in reach.", false},
      {"com.tessavue.mac.trusted-devices.v2", false},
      {"mac-to-phone", false},
      {"Quit Quenby Arc (Ctrl+Q)", false},
      {"Pairing declined on the Mac.", false},
      {"noticeKeychain", false},
      {"Mac", true},
  };
  for (const auto& [text, forbidden] : samples) {
    EXPECT_EQ(!offences(text).empty(), forbidden) << text;
  }

  const fs::path root = TESSAVUE_SOURCE_DIR;
  std::size_t qmlFiles = 0;
  std::size_t texts = 0;
  bool sawTagline = false;
  std::vector<std::string> found;
  for (const char* folder : {"app", "platform", "camera-extension", "common"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string extension = entry.path().extension().string();
      Language language = Language::cpp;
      if (extension == ".qml") {
        language = Language::qml;
        ++qmlFiles;
      } else if (extension != ".cpp" && extension != ".hpp" && extension != ".h") {
        continue;
      }
      for (const std::string& text : literals(readFile(entry.path()), language)) {
        ++texts;
        sawTagline = sawTagline || text == "Your computer, in reach.";
        for (const std::string& word : offences(text)) {
          found.push_back(fs::relative(entry.path(), root).string() + ": \"" + text + "\" names " +
                          word);
        }
      }
    }
  }
  EXPECT_GE(qmlFiles, 30u) << "the window's QML files were not found under " << root;
  EXPECT_GT(texts, 1000u);
  EXPECT_TRUE(sawTagline) << "the window's tagline was not read";
  std::string list;
  for (const std::string& line : found) list += line + "\n";
  EXPECT_TRUE(found.empty()) << list;
}

}  // namespace
