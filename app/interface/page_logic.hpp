#pragma once

// What the window's pages show, decided from the host model's state alone: which overview layout,
// which texts and symbols on the pairing card and the idle panel, which block stands where the
// copy-address card goes, which permission rows offer "Allow…", what the startup panel adds.
// The QML pages only draw these decisions, so every choice here is tested without a window.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessavue::pages {

// The part of the host model's published state the pages read, with the two permissions as
// they are at this redraw.
struct HostSnapshot {
  bool hostingEnabled = false;
  bool isListening = false;
  bool isConnected = false;
  bool awaitingApproval = false;
  // The user allowed the phone and the host has not confirmed it yet.
  bool approvingPairing = false;
  std::optional<std::string> pairingCode;
  std::optional<std::string> deviceName;
  std::string status;
  std::string localAddress;
  // The computer's name as the pages show it ("This computer" when the system reports none).
  std::string hostName = "This computer";
  bool screenEnabled = true;
  bool inputEnabled = true;
  bool screenRecordingGranted = true;
  bool accessibilityGranted = true;
};

// A pairing is pending while its code is shown or its approval awaited.
bool pairingPending(const HostSnapshot& state);

// MARK: Overview

enum class OverviewLayout { pairing, idle, connected };
enum class HeadingAction { none, disconnect, startHosting };

struct PairingCard {
  std::string symbol;
  std::string title;
  std::string subtitle;
  // The code tiles, the waiting label and (unless an approval is under way) "Cancel pairing".
  bool showsCodeEntry = false;
  bool showsCancel = false;
  // The capability labels with "Deny" and "Allow connection".
  bool showsApproval = false;
  // One entry per character of the code, in order.
  std::vector<std::string> codeCharacters;
  // "Pairing code " and the characters joined with ", ".
  std::string codeAccessibleLabel;
};

struct IdlePanel {
  std::string symbol;
  std::string title;
  std::string text;
  bool showsCopyCard = false;
};

struct OverviewContent {
  OverviewLayout layout = OverviewLayout::idle;
  std::string subtitle;
  HeadingAction action = HeadingAction::none;
  PairingCard pairing;
  IdlePanel idle;
  // Connected layout: the notice that Screen Recording is missing.
  bool showsPermissionNotice = false;
  // The preview's input flag: Accessibility is asked only while remote control is on.
  bool previewInputAvailable = false;
  // The connected phone card's name.
  std::string phoneName;
};

PairingCard pairingCard(const HostSnapshot& state);
OverviewContent overviewContent(const HostSnapshot& state);

// Space after the code tile at `position`: the code reads as two groups of three.
double codeTileTrailingSpace(std::size_t position);
// Splits text into its characters (code points, so a non-ASCII code stays whole per tile).
std::vector<std::string> codeCharacters(const std::string& code);

// MARK: Devices

// What stands in the address block of the devices page.
enum class AddressBlock { copyCard, startHosting, none };

struct DevicesContent {
  bool showsPairing = false;
  // Current connection: the connected phone's name, or the not-connected label.
  bool showsConnectedPhone = false;
  std::string connectedName;
  AddressBlock addressBlock = AddressBlock::none;
};

DevicesContent devicesContent(const HostSnapshot& state);

struct CopyAddressCard {
  std::string title;
  // The address (or the model's no-address hint) and the copy button, only with a non-empty text.
  bool showsAddress = false;
  std::string address;
  std::string buttonText;
  std::string buttonAccessibleName;
};

CopyAddressCard copyAddressCard(const HostSnapshot& state, bool copied);

// A row of a remembered phone: a divider before every row but the first.
bool rememberedRowHasDivider(std::size_t index);

// MARK: Settings

struct PermissionRow {
  std::string symbol;
  std::string title;
  std::string detail;
  bool granted = false;
  // The "Allow…" button's accessibility label.
  std::string allowAccessibleName;
  // The model action that asks for the permission.
  std::string request;
};

// Screen Recording, then Accessibility.
std::vector<PermissionRow> permissionRows(const HostSnapshot& state);

struct StartupSnapshot {
  bool enabled = false;
  bool needsApproval = false;
  bool offersAutomaticLaunch = false;
  std::optional<std::string> errorMessage;
};

struct StartupPanel {
  // The switch shows the controller's `enabled`, never the position the user tried.
  bool switchOn = false;
  bool showsApprovalRow = false;
  bool showsErrorHint = false;
  std::string errorText;
  // The first-launch offer above every page.
  bool showsOffer = false;
};

StartupPanel startupPanel(const StartupSnapshot& state);

}  // namespace tessavue::pages
