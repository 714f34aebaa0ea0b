// tessavue-sign: writes the signed manifest of a program or component folder.
//   tessavue-sign --key KEY.pem --team TEAMID --identifier ID PATH [EXTRA-FILE...]
// EXTRA-FILE names files beside a program that its manifest covers as well.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_signature.hpp"

int main(int argc, char** argv) {
  std::string key;
  std::string team;
  std::string identifier;
  std::vector<std::string> positional;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if ((argument == "--key" || argument == "--team" || argument == "--identifier") &&
        index + 1 < argc) {
      auto& target = argument == "--key" ? key : argument == "--team" ? team : identifier;
      target = argv[++index];
    } else {
      positional.emplace_back(argument);
    }
  }
  if (key.empty() || team.empty() || identifier.empty() || positional.empty()) {
    std::fprintf(stderr,
                 "usage: tessavue-sign --key KEY.pem --team TEAMID --identifier ID PATH "
                 "[EXTRA-FILE...]\n");
    return 2;
  }
  const std::vector<std::string> extra(positional.begin() + 1, positional.end());
  if (const auto error =
          tessavue::platform::signCode(positional.front(), identifier, team, key, extra)) {
    std::fprintf(stderr, "tessavue-sign: %s\n", error->c_str());
    return 1;
  }
  return 0;
}
