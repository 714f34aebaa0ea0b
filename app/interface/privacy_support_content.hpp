#pragma once

// The fixed texts of the privacy and support sheet and its contact block. The support address
// and the two web pages are settings of the build; a link stands on the sheet only when its
// address can be opened as what it claims to be.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavue::pages {

enum class PrivacySupportPage { privacy, support };

struct TextSection {
  std::string title;
  std::string body;
};

// The date line at the top of both pages.
inline constexpr std::string_view updatedLine = "Updated 2026-11-07";

std::string navigationTitle(PrivacySupportPage page);
// The sections in display order; `email` is named in the bodies that say so.
std::vector<TextSection> privacySections(const std::string& email);
std::vector<TextSection> supportSections(const std::string& email);
std::vector<TextSection> sections(PrivacySupportPage page, const std::string& email);

// local@domain with a dotted domain of letters, digits and inner hyphens, and no character that
// would change the meaning of a "mailto:" link.
bool isPlausibleEmailAddress(std::string_view address);
// The address when it is an http or https URL with a host; nothing otherwise.
std::optional<std::string> webLink(const std::optional<std::string>& address);

struct ContactBlock {
  std::string address;
  // "Email " and the address.
  std::string emailTitle;
  // "mailto:" and the address; nothing for an implausible address.
  std::optional<std::string> mailto;
  std::optional<std::string> privacyLink;
  std::optional<std::string> supportLink;
};

ContactBlock contactBlock(const std::string& email, const std::optional<std::string>& privacyURL,
                          const std::optional<std::string>& supportURL);

}  // namespace tessavue::pages
