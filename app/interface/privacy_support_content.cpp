/*
 * Holds the wording of the privacy and support pages and decides which contact links may be
 * offered. The section builders paste the given support address into their texts unchecked, while
 * contactBlock passes the address and the two web pages through isPlausibleEmailAddress and
 * webLink first. A value that fails costs only its own link; the address stays readable as text.
 * Nothing is kept between calls.
 */
#include "app/interface/privacy_support_content.hpp"

#include <QString>
#include <QUrl>
#include <algorithm>

namespace tessavue::pages {
namespace {

// Plain ASCII ranges do not depend on the locale, and the bytes of a non-ASCII UTF-8 character
// fall outside all three, whether char is signed or not.
bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits, dot, underscore, plus and hyphen: enough for real support addresses, and none
// of them starts a query, a fragment or an escape in a "mailto:" link.
bool isLocalPartCharacter(char c) {
  return isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == '+' || c == '-';
}

// Accepts 1 to 63 characters, the DNS limit for a label, with hyphens only inside: "a-b" passes,
// "-a" and "a-" fail. The empty test has to come first, because front() and back() need at least
// one character.
bool isDomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return isAsciiAlphanumeric(c) || c == '-'; });
}

}  // namespace

std::string navigationTitle(PrivacySupportPage page) {
  return page == PrivacySupportPage::privacy ? "Privacy policy" : "Quenby Arc support";
}

// The address goes into three bodies: the introduction, the support section and the policy
// updates. The last section tells readers that the date at the top identifies the version, so a
// material edit here goes together with `updatedLine` in the header. The texts also describe how
// the program behaves, such as where pairing secrets are kept, and have to follow changes to that
// behaviour.
std::vector<TextSection> privacySections(const std::string& email) {
  return {
      {"About this policy",
       "Quenby Arc connects your phone and this computer directly, over the same local network. "
       "This policy covers the Quenby Arc applications on the phone and on the computer, "
       "including their optional camera, microphone and computer-sound features. If you have "
       "questions about it, write to " +
           email + "."},
      {"Screen, controls and meeting media",
       "The picture of your main display and the keyboard, pointer and touch commands from your "
       "phone travel directly between your paired devices on the local network. On this computer "
       "the screen is read from the X11 display (through shared-memory grabs) and the commands "
       "are played back through the display's XTest extension. Meeting media (camera, microphone "
       "and computer sound) travel only while you turn them on. Every session is authenticated "
       "and encrypted between the two devices, and nothing is uploaded to a server or recorded."},
      {"Local discovery and saved pairing",
       "So that your phone can find it, this computer announces its name on the local network "
       "(DNS-SD through the Avahi daemon); others on the same network can see that name. When you "
       "approve a phone, a saved pairing record keeps a random identifier, the device's name, the "
       "connection details and a pairing secret. On this computer the records and their secrets "
       "are kept in your desktop's keyring through the Secret Service, never in a plain file. A "
       "record stays until you forget the device."},
      {"Preferences and diagnostics",
       "Your preferences stay on the device where you set them. The phone application keeps small "
       "local diagnostic reports with timings, counters and measurements; they hold no pictures, "
       "text, recordings or secrets. On this computer the system log may hold operational errors "
       "and counters from Quenby Arc. Nothing is sent anywhere automatically."},
      {"Permissions and your choices",
       "The phone asks for the camera and the microphone only when you turn them on, and stops "
       "using them when you leave the phone application or disconnect. Sharing the computer's "
       "sound is optional. On this computer, showing the screen needs access to the X11 display "
       "and remote control needs its XTest extension. You can stop hosting from the window or the "
       "tray menu, turn screen sharing and remote control off for a session, withdraw the phone "
       "application's permissions in the phone's settings, quit Quenby Arc to end its access to "
       "this desktop, and forget devices on either side."},
      {"Third parties and support",
       "A meeting application that uses the Quenby Arc camera or microphone handles what it "
       "receives under its own policy. Quenby Arc has no advertising, analytics or tracking. When "
       "you write to support we receive your message, your e-mail address and whatever you choose "
       "to include, and use them only to answer you. To have that correspondence deleted, write "
       "to " +
           email + "."},
      {"Removing local data",
       "Forgetting a device deletes its pairing record. Clearing diagnostics in the phone "
       "application removes its two diagnostic cache files. There is no account and no hosted "
       "media library, so nothing else remains to remove."},
      {"Policy updates",
       "The date at the top identifies this version of the policy. Material changes will appear "
       "here and in the application. If you have questions about a change, write to " +
           email + "."},
  };
}

// Only the last section names the address. The meeting section tells users to pick two devices by
// the names in curly quotes, so those must match what a meeting application lists.
std::vector<TextSection> supportSections(const std::string& email) {
  return {
      {"Connect your devices",
       "Install Quenby Arc on this computer and on your phone, keep both on the same local "
       "network and open both. Select this computer on your phone, then approve the first pairing "
       "here on the computer. No cable is needed. If the computer does not appear on your phone, "
       "check that the phone allows Quenby Arc to use the local network, that your Wi-Fi does not "
       "isolate its clients from each other, and that the Avahi daemon runs on this computer."},
      {"Screen and control permissions",
       "Screen sharing reads the X11 display of your desktop session and remote control uses the "
       "display's XTest extension, so both need a session that runs on X11. If the system asks "
       "you to restart Quenby Arc after a permission change, do so. On your phone, open the "
       "controls from the session screen, and pinch with two fingers to zoom the computer's "
       "picture."},
      {"Meeting setup",
       "Enable the camera component on the Meeting page, install the microphone component "
       "through the Meeting page's microphone setup, then turn on the camera, the microphone or "
       "computer sound on your phone. In your meeting application, choose “Quenby Arc Camera” and "
       "“Quenby Arc Microphone”."},
      {"Get help",
       "Write to " + email +
           " with the Quenby Arc version, your phone model, the versions of both systems and a "
           "description of what happened. Never send passwords, pairing codes or secret keys."},
  };
}

// Splits on the same test as navigationTitle, so a page's title and its sections stay paired.
std::vector<TextSection> sections(PrivacySupportPage page, const std::string& email) {
  return page == PrivacySupportPage::privacy ? privacySections(email) : supportSections(email);
}

// Judges the form only, not whether the mailbox exists. The part before the '@' and the domain
// after it are checked separately, and the first broken rule ends the check.
bool isPlausibleEmailAddress(std::string_view address) {
  const auto at = address.find('@');
  // Exactly one '@' is allowed. One at the very end leaves an empty domain, which the label check
  // below rejects.
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  // An empty local part must be ruled out before front() and back() are read. The 64 here and the
  // 253 for the domain are the usual length limits of mail and DNS.
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') {
    return false;
  }
  if (!std::all_of(local.begin(), local.end(), isLocalPartCharacter)) return false;
  if (domain.size() > 253) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  // Walks the domain label by label. For "mail.example" the first dot is at 4, so "mail" is
  // checked, `start` becomes 5, and "example" ends the loop with two labels. After a trailing dot
  // `start` equals the length, so substr yields an empty label, which is rejected.
  while (true) {
    const auto dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isDomainLabel(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single name such as "localhost" counts one label and is refused.
  return labels >= 2;
}

// The URL is parsed only to judge it: a passing address is returned exactly as given, not in Qt's
// normalized form.
std::optional<std::string> webLink(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // The default tolerant mode would repair some malformed input, and the check would then cover a
  // different text from the one returned.
  const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme();
  // QUrl gives the scheme in lower case, so "HTTPS" passes as well. Other schemes, such as file,
  // are refused.
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
  // A URL can be valid with a scheme and a path but no host, and such a link would lead to no
  // site.
  if (url.host().isEmpty()) return std::nullopt;
  return address;
}

// The address and the e-mail title are filled even when no mail link can be made, so the user can
// still copy the address by hand.
ContactBlock contactBlock(const std::string& email, const std::optional<std::string>& privacyURL,
                          const std::optional<std::string>& supportURL) {
  ContactBlock block;
  block.address = email;
  block.emailTitle = "Email " + email;
  // The address is appended without percent-encoding, which works because the check admits only
  // characters that need none here.
  if (isPlausibleEmailAddress(email)) block.mailto = "mailto:" + email;
  block.privacyLink = webLink(privacyURL);
  block.supportLink = webLink(supportURL);
  return block;
}

}  // namespace tessavue::pages
