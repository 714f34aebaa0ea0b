/*
 * Maps snapshots of host and startup state to the content of the overview, devices and settings
 * pages. Each function is a pure mapping with no stored state, so a page calls it again whenever
 * the state changes. overviewContent embeds the result of pairingCard, which splits the code
 * through codeCharacters. overviewContent and devicesContent share pairingPending, so both pages
 * agree on when a pairing is under way.
 */
#include "app/interface/page_logic.hpp"

#include "common/text.hpp"

namespace tessavue::pages {
namespace {

// The code tile after which the wider gap falls (positions count from 0).
constexpr std::size_t codeGroupEnd = 2;
// Extra space between the two groups of code tiles; every other tile gets 0.
constexpr double codeGroupGap = 5;

std::string nameOr(const std::optional<std::string>& name, const char* fallback) {
  return name ? *name : std::string(fallback);
}

}  // namespace

bool pairingPending(const HostSnapshot& state) {
  return state.pairingCode.has_value() || state.awaitingApproval;
}

// Takes ever longer prefixes and keeps what each adds: for "A12" the prefixes "A", "A1" and "A12"
// yield "A", "1" and "2". `taken` is a byte offset, so the count and the prefixes must come from
// the same sanitized copy. An empty code gives an empty list.
std::vector<std::string> codeCharacters(const std::string& code) {
  const std::string valid = sanitizeUtf8(code);
  std::vector<std::string> characters;
  const std::size_t count = characterCount(valid);
  std::size_t taken = 0;
  for (std::size_t index = 1; index <= count; ++index) {
    const std::string prefix = prefixCharacters(valid, index);
    characters.push_back(prefix.substr(taken));
    taken = prefix.size();
  }
  return characters;
}

double codeTileTrailingSpace(std::size_t position) {
  return position == codeGroupEnd ? codeGroupGap : 0;
}

PairingCard pairingCard(const HostSnapshot& state) {
  PairingCard card;
  // Approval wins over a code that is still set: the card then shows no tiles, and codeCharacters
  // stays empty.
  if (state.awaitingApproval) {
    card.symbol = "checkmark";
    card.title = "Allow " + nameOr(state.deviceName, "this phone") + " to connect?";
    card.subtitle =
        "The code matches. Approve this phone to share your computer and remember it for next "
        "time.";
    card.showsApproval = true;
  } else {
    card.symbol = "iphone";
    card.title = "Pair " + nameOr(state.deviceName, "your phone");
    card.subtitle = "Enter this code in Quenby Arc on your phone.";
    card.showsCodeEntry = state.pairingCode.has_value();
    // Once the user has allowed the phone the approval is on its way to the host, which would
    // carry it out before a decline: the card offers no way back until the host answers.
    card.showsCancel = card.showsCodeEntry && !state.approvingPairing;
  }
  // showsCodeEntry is true only when pairingCode holds a value, which is what permits the
  // dereference below. Setting the flag anywhere else must keep that rule.
  if (card.showsCodeEntry) {
    card.codeCharacters = codeCharacters(*state.pairingCode);
    card.codeAccessibleLabel = "Pairing code ";
    // The separator goes before each character but the first, so "123" becomes "Pairing code 1, 2,
    // 3".
    for (std::size_t index = 0; index < card.codeCharacters.size(); ++index) {
      if (index > 0) card.codeAccessibleLabel += ", ";
      card.codeAccessibleLabel += card.codeCharacters[index];
    }
  }
  return card;
}

OverviewContent overviewContent(const HostSnapshot& state) {
  OverviewContent content;
  // A pending pairing takes the page even while a phone is connected; the connection decides only
  // after that.
  content.layout = pairingPending(state) ? OverviewLayout::pairing
                   : !state.isConnected  ? OverviewLayout::idle
                                         : OverviewLayout::connected;
  content.subtitle =
      state.isConnected ? "Your phone is connected and ready." : "Ready when you are.";
  // Chosen independently of the layout, so a connected phone offers disconnecting even during a
  // pairing.
  content.action = state.isConnected       ? HeadingAction::disconnect
                   : !state.hostingEnabled ? HeadingAction::startHosting
                                           : HeadingAction::none;
  // Filled for every layout, as is the idle panel; `layout` tells the page which one to draw.
  content.pairing = pairingCard(state);

  const std::string idleSymbol =
      state.hostingEnabled ? "laptopcomputer.and.iphone" : "pause.circle";
  // Listening is tested before hosting: hosting that is on but not yet listening falls to the
  // second case, which shows the host's own status text. Only the listening case offers the copy
  // card.
  if (state.isListening) {
    content.idle = {idleSymbol, "Your computer is ready to connect.",
                    "Open Quenby Arc on your phone and choose " + state.hostName +
                        ". Keep both devices on the same local network.",
                    true};
  } else if (state.hostingEnabled) {
    content.idle = {idleSymbol, "Preparing your local connection.", state.status, false};
  } else {
    content.idle = {idleSymbol, "Your computer is taking a break.",
                    "Start hosting to make this computer available again. Your remembered "
                    "phones will stay paired.",
                    false};
  }

  content.showsPermissionNotice = !state.screenRecordingGranted;
  // Both conditions are needed: a granted permission does not make input available while the user
  // has it switched off.
  content.previewInputAvailable = state.inputEnabled && state.accessibilityGranted;
  content.phoneName = nameOr(state.deviceName, "Your phone");
  return content;
}

DevicesContent devicesContent(const HostSnapshot& state) {
  DevicesContent content;
  // Unlike the overview's single layout, these two flags are independent and may both be true.
  content.showsPairing = pairingPending(state);
  content.showsConnectedPhone = state.isConnected;
  content.connectedName = nameOr(state.deviceName, "Your phone");
  // While hosting is on but not yet listening there is neither an address to offer nor hosting to
  // start, so the block stays empty.
  content.addressBlock = state.isListening       ? AddressBlock::copyCard
                         : !state.hostingEnabled ? AddressBlock::startHosting
                                                 : AddressBlock::none;
  return content;
}

CopyAddressCard copyAddressCard(const HostSnapshot& state, bool copied) {
  CopyAddressCard card;
  card.title = state.hostName;
  // The model's no-address hint is non-empty text too, so it stands where the address would.
  card.showsAddress = !state.localAddress.empty();
  card.address = state.localAddress;
  // `copied` changes only the button's two texts; the address and its visibility come from the
  // state alone.
  card.buttonText = copied ? "Copied" : "Copy";
  card.buttonAccessibleName = copied ? "Address copied" : "Copy computer address";
  return card;
}

bool rememberedRowHasDivider(std::size_t index) { return index > 0; }

std::vector<PermissionRow> permissionRows(const HostSnapshot& state) {
  // The last field names a model action as plain text, so the compiler does not notice a renamed
  // action; change both together. The list order is the order of the rows.
  return {
      {"display", "Screen recording", "Show the main display on your connected phone.",
       state.screenRecordingGranted, "Allow Screen recording", "requestScreenRecording"},
      {"cursorarrow", "XTest input", "Use the pointer, scroll, and type on this computer.",
       state.accessibilityGranted, "Allow XTest input", "requestAccessibility"},
  };
}

StartupPanel startupPanel(const StartupSnapshot& state) {
  StartupPanel panel;
  panel.switchOn = state.enabled;
  panel.showsApprovalRow = state.needsApproval;
  // The hint follows the presence of a message, not its length, so a present but empty message
  // still shows it. Without a message, errorText is empty.
  panel.showsErrorHint = state.errorMessage.has_value();
  panel.errorText = state.errorMessage.value_or(std::string());
  panel.showsOffer = state.offersAutomaticLaunch;
  return panel;
}

}  // namespace tessavue::pages
