/*
 * Checks the functions that turn host state, login item state and contact strings into what the
 * pages show, without opening a window. Most tests walk a table: each row sets a few inputs, one
 * content function is called, and its result is compared with the rest of the row. Host cases
 * build a new HostSnapshot per row, often from a shared listening baseline, so a row depends only
 * on the fields it sets. The last test drives the Qt object behind the privacy and support sheet
 * through its setters, where a refused link reads as an empty string.
 */
#include "app/interface/page_logic.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/interface/host_pages.hpp"
#include "app/interface/privacy_support_content.hpp"

namespace tessavue::pages {
namespace {

// The baseline for host cases: hosting is on and the listener is up, with no code, approval or
// phone set. "studio" and the address come back in expected texts, such as the copy card's title,
// so changing them here changes those expectations too.
HostSnapshot listening() {
  HostSnapshot state;
  state.hostingEnabled = true;
  state.isListening = true;
  state.status = "Waiting for your Vela";
  state.localAddress = "192.168.1.20";
  state.hostName = "studio";
  return state;
}

// A code or a waiting approval is each enough for the pairing layout, and the connection counts
// only when both are missing. With no code and awaiting true, the result is still pairing; with
// neither, connected true gives connected and false gives idle.
TEST(OverviewLogic, ChoosesTheFirstLayoutThatHolds) {
  struct Row {
    std::optional<std::string> code;
    bool awaiting;
    bool connected;
    OverviewLayout layout;
  };
  const Row rows[] = {
      {"123456", false, false, OverviewLayout::pairing},
      {"123456", true, false, OverviewLayout::pairing},
      {std::nullopt, true, false, OverviewLayout::pairing},
      // A pending pairing wins over a connected phone.
      {"123456", false, true, OverviewLayout::pairing},
      {std::nullopt, false, false, OverviewLayout::idle},
      {std::nullopt, false, true, OverviewLayout::connected},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.pairingCode = row.code;
    state.awaitingApproval = row.awaiting;
    state.isConnected = row.connected;
    // EXPECT lets the loop go on after a mismatch, so the streamed inputs are what tells the
    // failing row apart.
    EXPECT_EQ(overviewContent(state).layout, row.layout)
        << row.code.value_or("-") << " " << row.awaiting << " " << row.connected;
  }
}

// The connection is decided before hosting: a connected phone gives disconnect whether hosting is
// on or off. Without a phone, hosting off offers startHosting and hosting on offers nothing. The
// subtitle follows the connection alone.
TEST(OverviewLogic, HeadingSubtitleAndControl) {
  struct Row {
    bool connected;
    bool hosting;
    HeadingAction action;
    const char* subtitle;
  };
  const Row rows[] = {
      {true, true, HeadingAction::disconnect, "Your phone is connected and ready."},
      {true, false, HeadingAction::disconnect, "Your phone is connected and ready."},
      {false, false, HeadingAction::startHosting, "Ready when you are."},
      {false, true, HeadingAction::none, "Ready when you are."},
  };
  for (const auto& row : rows) {
    HostSnapshot state;
    state.isConnected = row.connected;
    state.hostingEnabled = row.hosting;
    const auto content = overviewContent(state);
    EXPECT_EQ(content.action, row.action) << row.connected << row.hosting;
    EXPECT_EQ(content.subtitle, row.subtitle);
  }
}

// The card has three phases. Before confirmation it shows the code and Cancel; while awaiting it
// shows only the approval; while approving it shows the code without Cancel. Awaiting wins even
// with no code, as in the last row. A missing name becomes "your phone" in one title and "this
// phone" in the other.
TEST(OverviewLogic, PairingCardFollowsTheConfirmationAndTheApproval) {
  struct Row {
    std::optional<std::string> code;
    bool awaiting;
    bool approving;
    std::optional<std::string> name;
    const char* symbol;
    const char* title;
    bool codeEntry;
    bool cancel;
    bool approval;
  };
  const Row rows[] = {
      {"123456", false, false, "Ada’s Vela", "iphone", "Pair Ada’s Vela", true, true, false},
      {"123456", false, false, std::nullopt, "iphone", "Pair your phone", true, true, false},
      {"123456", true, false, "Ada’s Vela", "checkmark", "Allow Ada’s Vela to connect?", false,
       false, true},
      {"123456", true, false, std::nullopt, "checkmark", "Allow this phone to connect?", false,
       false, true},
      // Allowed, the host has not answered: the code again, with no way to decline.
      {"123456", false, true, "Ada’s Vela", "iphone", "Pair Ada’s Vela", true, false, false},
      {std::nullopt, true, false, "Ada’s Vela", "checkmark", "Allow Ada’s Vela to connect?", false,
       false, true},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.pairingCode = row.code;
    state.awaitingApproval = row.awaiting;
    state.approvingPairing = row.approving;
    state.deviceName = row.name;
    const PairingCard card = pairingCard(state);
    // Titles repeat in the table: the first and fifth rows are both "Pair Ada’s Vela". The trace
    // narrows a failure down to such a pair, and the cancel expectation tells the two apart.
    SCOPED_TRACE(row.title);
    EXPECT_EQ(card.symbol, row.symbol);
    EXPECT_EQ(card.title, row.title);
    EXPECT_EQ(card.showsCodeEntry, row.codeEntry);
    EXPECT_EQ(card.showsCancel, row.cancel);
    EXPECT_EQ(card.showsApproval, row.approval);
    // The subtitle depends on awaiting alone, so the approving row falls back to the text that
    // asks for the code.
    EXPECT_EQ(card.subtitle, row.awaiting ? "The code matches. Approve this phone to share your "
                                            "computer and remember it for next time."
                                          : "Enter this code in Quenby Arc on your phone.");
  }
}

// The spoken label puts commas between the characters so they are read singly and not as one
// number. In the accent case, e and its combining mark are three bytes but one tile. That literal
// is split before the 7 because a hex escape takes every hex digit after it and would swallow the
// 7.
TEST(OverviewLogic, CodeTilesReadAsTwoGroupsAndAreNamedOneByOne) {
  HostSnapshot state = listening();
  state.pairingCode = "123456";
  const PairingCard card = pairingCard(state);
  EXPECT_EQ(card.codeCharacters, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(card.codeAccessibleLabel, "Pairing code 1, 2, 3, 4, 5, 6");
  // Only position 2, the third tile, gets extra space, which splits 123456 into 123 and 456. Seven
  // positions are tried for six characters, so one past the last tile must also give 0.
  const double expected[] = {0, 0, 5, 0, 0, 0, 0};
  for (std::size_t position = 0; position < std::size(expected); ++position) {
    EXPECT_EQ(codeTileTrailingSpace(position), expected[position]) << position;
  }
  // Whatever the code holds is shown, a character (not a byte) per tile.
  EXPECT_EQ(codeCharacters("e\xCC\x81"
                           "7"),
            (std::vector<std::string>{"e\xCC\x81", "7"}));
  // An empty code gives no tiles at all, not a single blank one.
  EXPECT_TRUE(codeCharacters("").empty());
}

// Listening decides first and gives the ready panel with the copy card. If the listener is down,
// hosting on means preparing and hosting off means paused.
TEST(OverviewLogic, IdlePanelSaysReadyPreparingOrPaused) {
  struct Row {
    bool listening;
    bool hosting;
    const char* symbol;
    const char* title;
    const char* text;
    bool copyCard;
  };
  const Row rows[] = {
      {true, true, "laptopcomputer.and.iphone", "Your computer is ready to connect.",
       "Open Quenby Arc on your phone and choose studio. Keep both devices on the same local "
       "network.",
       true},
      {false, true, "laptopcomputer.and.iphone", "Preparing your local connection.",
       "Waiting for the network…", false},
      {false, false, "pause.circle", "Your computer is taking a break.",
       "Start hosting to make this computer available again. Your remembered phones will stay "
       "paired.",
       false},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.isListening = row.listening;
    state.hostingEnabled = row.hosting;
    // Every row carries this status, but only the preparing row expects it as its text. The ready
    // and paused rows therefore also prove that they ignore it.
    state.status = "Waiting for the network…";
    const IdlePanel idle = overviewContent(state).idle;
    EXPECT_EQ(idle.symbol, row.symbol);
    EXPECT_EQ(idle.title, row.title);
    EXPECT_EQ(idle.text, row.text);
    EXPECT_EQ(idle.showsCopyCard, row.copyCard);
  }
}

// The notice depends on the screen permission alone, while input needs both the setting and the
// accessibility permission. The second row shows the notice and still has input; the third has the
// setting on but no permission, so input is unavailable and no notice appears.
TEST(OverviewLogic, ConnectedNoticeInputAndName) {
  struct Row {
    bool screenGranted;
    bool inputEnabled;
    bool trusted;
    bool notice;
    bool inputAvailable;
  };
  const Row rows[] = {
      {true, true, true, false, true},    {false, true, true, true, true},
      {true, true, false, false, false},  {true, false, true, false, false},
      {false, false, false, true, false},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.isConnected = true;
    state.screenRecordingGranted = row.screenGranted;
    state.inputEnabled = row.inputEnabled;
    state.accessibilityGranted = row.trusted;
    const auto content = overviewContent(state);
    EXPECT_EQ(content.showsPermissionNotice, row.notice);
    EXPECT_EQ(content.previewInputAvailable, row.inputAvailable);
  }
  // The name is worked out without a connection: this snapshot never sets isConnected, and an
  // unset device name still falls back to "Your phone".
  HostSnapshot state = listening();
  EXPECT_EQ(overviewContent(state).phoneName, "Your phone");
  state.deviceName = "Ada’s Vela";
  EXPECT_EQ(overviewContent(state).phoneName, "Ada’s Vela");
}

// Hosting off and not listening offers the start button, and listening offers the address. The
// state between them offers neither, since there is nothing to start and no listener to reach yet.
TEST(DevicesLogic, AddressBlockPairingAndConnectedName) {
  struct Row {
    bool listening;
    bool hosting;
    AddressBlock block;
  };
  const Row rows[] = {
      {true, true, AddressBlock::copyCard},
      {false, false, AddressBlock::startHosting},
      // Hosting wanted, listener not ready: neither.
      {false, true, AddressBlock::none},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.isListening = row.listening;
    state.hostingEnabled = row.hosting;
    EXPECT_EQ(devicesContent(state).addressBlock, row.block);
  }

  HostSnapshot state = listening();
  EXPECT_FALSE(devicesContent(state).showsPairing);
  state.pairingCode = "123456";
  EXPECT_TRUE(devicesContent(state).showsPairing);
  // The code is cleared before the approval is set, so the next check proves that the approval
  // alone is enough to show the pairing card.
  state.pairingCode.reset();
  state.awaitingApproval = true;
  EXPECT_TRUE(devicesContent(state).showsPairing);

  // awaitingApproval is still true here. Unlike the overview, where pairing hides the connected
  // layout, this page reports the connected phone while a pairing waits.
  state.isConnected = true;
  EXPECT_TRUE(devicesContent(state).showsConnectedPhone);
  EXPECT_EQ(devicesContent(state).connectedName, "Your phone");
  state.deviceName = "Pixel";
  EXPECT_EQ(devicesContent(state).connectedName, "Pixel");
}

// Whether the address was just copied is passed in beside the snapshot, and it changes only the
// button's text and accessible name. An empty address hides the address line but leaves the title
// and button texts as they were.
TEST(DevicesLogic, CopyCardShowsTheAddressOrTheHintAndItsConfirmation) {
  struct Row {
    const char* address;
    bool copied;
    bool shows;
    const char* button;
    const char* accessible;
  };
  const Row rows[] = {
      {"192.168.1.20", false, true, "Copy", "Copy computer address"},
      {"192.168.1.20", true, true, "Copied", "Address copied"},
      // The model's hint stands where the address would, and copies like one.
      {"Connect your computer to Wi-Fi or Ethernet", false, true, "Copy", "Copy computer address"},
      {"", false, false, "Copy", "Copy computer address"},
  };
  for (const auto& row : rows) {
    HostSnapshot state = listening();
    state.localAddress = row.address;
    const CopyAddressCard card = copyAddressCard(state, row.copied);
    EXPECT_EQ(card.title, "studio");
    EXPECT_EQ(card.showsAddress, row.shows) << row.address;
    EXPECT_EQ(card.address, row.address);
    EXPECT_EQ(card.buttonText, row.button);
    EXPECT_EQ(card.buttonAccessibleName, row.accessible);
  }
  // The first row has no divider and later rows do, so three remembered phones get two dividers.
  EXPECT_FALSE(rememberedRowHasDivider(0));
  EXPECT_TRUE(rememberedRowHasDivider(1));
  EXPECT_TRUE(rememberedRowHasDivider(2));
}

// All four combinations run, so swapped rows or one permission leaking into the other row would
// show. The order is fixed: screen recording at 0, input at 1.
TEST(SettingsLogic, PermissionRowsAllowedOrAllow) {
  struct Row {
    bool screen;
    bool accessibility;
  };
  for (const Row row : {Row{true, true}, Row{true, false}, Row{false, true}, Row{false, false}}) {
    HostSnapshot state;
    state.screenRecordingGranted = row.screen;
    state.accessibilityGranted = row.accessibility;
    const auto rows = permissionRows(state);
    // This has to be an ASSERT, because the lines below index rows 0 and 1 and would read past the
    // end of a shorter vector.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].granted, row.screen);
    EXPECT_EQ(rows[1].granted, row.accessibility);
    // The detail shows whatever the permission state.
    EXPECT_EQ(rows[0].detail, "Show the main display on your connected phone.");
    EXPECT_EQ(rows[1].detail, "Use the pointer, scroll, and type on this computer.");
  }
  // The fixed texts are checked once, on a default snapshot. Each accessible name is "Allow "
  // followed by the row's title, so a changed title means changing both expectations.
  const auto rows = permissionRows(HostSnapshot{});
  EXPECT_EQ(rows[0].symbol, "display");
  EXPECT_EQ(rows[0].title, "Screen recording");
  EXPECT_EQ(rows[0].allowAccessibleName, "Allow Screen recording");
  EXPECT_EQ(rows[0].request, "requestScreenRecording");
  EXPECT_EQ(rows[1].symbol, "cursorarrow");
  EXPECT_EQ(rows[1].title, "XTest input");
  EXPECT_EQ(rows[1].allowAccessibleName, "Allow XTest input");
  EXPECT_EQ(rows[1].request, "requestAccessibility");
}

// The approval row and the error hint are independent, and the fourth row expects both. An absent
// error becomes empty text with the hint off. Both structs are filled by position, so reordering
// their bool members would shift the values here without a compile error.
TEST(SettingsLogic, StartupPanelShowsWhatTheLoginItemReports) {
  struct Row {
    StartupSnapshot state;
    StartupPanel panel;
  };
  const Row rows[] = {
      {{false, false, false, std::nullopt}, {false, false, false, "", false}},
      {{true, false, false, std::nullopt}, {true, false, false, "", false}},
      // Waiting for approval: the switch still reads `enabled` alone.
      {{false, true, false, std::nullopt}, {false, true, false, "", false}},
      {{false, true, false, "Couldn’t change automatic launch: no."},
       {false, true, true, "Couldn’t change automatic launch: no.", false}},
      {{false, false, true, std::nullopt}, {false, false, false, "", true}},
  };
  for (const auto& row : rows) {
    const StartupPanel panel = startupPanel(row.state);
    EXPECT_EQ(panel.switchOn, row.panel.switchOn);
    EXPECT_EQ(panel.showsApprovalRow, row.panel.showsApprovalRow);
    EXPECT_EQ(panel.showsErrorHint, row.panel.showsErrorHint);
    EXPECT_EQ(panel.errorText, row.panel.errorText);
    EXPECT_EQ(panel.showsOffer, row.panel.showsOffer);
  }
}

// Keeps the sections' order, so comparing the result checks the sequence as well as the set of
// titles.
std::vector<std::string> titles(const std::vector<TextSection>& sections) {
  std::vector<std::string> result;
  for (const auto& section : sections) result.push_back(section.title);
  return result;
}

// The address is passed into the section builders, so the test can search for it in the bodies
// they return. A section added, removed or moved fails the title lists.
TEST(PrivacySupportContent, SectionsInOrderWithTheAddressWhereItBelongs) {
  const std::string email = "help@example.com";
  EXPECT_EQ(
      titles(privacySections(email)),
      (std::vector<std::string>{"About this policy", "Screen, controls and meeting media",
                                "Local discovery and saved pairing", "Preferences and diagnostics",
                                "Permissions and your choices", "Third parties and support",
                                "Removing local data", "Policy updates"}));
  EXPECT_EQ(titles(supportSections(email)),
            (std::vector<std::string>{"Connect your devices", "Screen and control permissions",
                                      "Meeting setup", "Get help"}));
  // Collects the titles of the sections whose body contains the address. Comparing whole lists
  // fails both when an expected section lacks it and when another section gains it.
  auto naming = [&](const std::vector<TextSection>& sections) {
    std::vector<std::string> result;
    for (const auto& section : sections) {
      if (section.body.find(email) != std::string::npos) result.push_back(section.title);
    }
    return result;
  };
  EXPECT_EQ(naming(privacySections(email)),
            (std::vector<std::string>{"About this policy", "Third parties and support",
                                      "Policy updates"}));
  EXPECT_EQ(naming(supportSections(email)), (std::vector<std::string>{"Get help"}));
  EXPECT_EQ(navigationTitle(PrivacySupportPage::privacy), "Privacy policy");
  EXPECT_EQ(navigationTitle(PrivacySupportPage::support), "Quenby Arc support");
  EXPECT_EQ(updatedLine, "Updated 2026-11-07");
}

// The refused rows cover a missing part, a domain without a dot, a second @, spaces and a trailing
// newline, and empty or hyphen-led domain labels. The ?, & and % rows matter because those
// characters have a meaning of their own in a mailto link: what follows ? is read as header fields
// such as the subject.
TEST(PrivacySupportContent, EmailAddressesThatFormAMailtoLink) {
  struct Row {
    const char* address;
    bool plausible;
  };
  const Row rows[] = {
      {"support@example.com", true},
      {"first.last+tessavue@mail.example.org", true},
      {"support@quenbyarc.example", true},
      {"", false},
      {"support", false},
      {"@example.com", false},
      {"support@", false},
      {"support@localhost", false},
      {"a@b@example.com", false},
      {"support@exa mple.com", false},
      {"support@example.com?subject=x", false},
      {"support@example.com&cc=x@example.com", false},
      {"sup%70ort@example.com", false},
      {".support@example.com", false},
      {"support@-example.com", false},
      {"support@example..com", false},
      {"support@example.com\n", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(isPlausibleEmailAddress(row.address), row.plausible) << row.address;
  }
}

TEST(PrivacySupportContent, WebLinksNeedHttpAndAHost) {
  struct Row {
    std::optional<std::string> address;
    bool valid;
  };
  const Row rows[] = {
      {"https://example.com/privacy/", true},
      {"http://example.com/support/", true},
      {std::nullopt, false},
      {"", false},
      {"example.com/privacy/", false},
      {"https:///privacy/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/privacy/", false},
      {"https://exa mple.com/", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(webLink(row.address).has_value(), row.valid) << row.address.value_or("(none)");
  }

  const ContactBlock good = contactBlock("support@example.com", "https://example.com/privacy/",
                                         "https://example.com/support/");
  EXPECT_EQ(good.emailTitle, "Email support@example.com");
  EXPECT_EQ(good.mailto, "mailto:support@example.com");
  EXPECT_EQ(good.privacyLink, "https://example.com/privacy/");
  EXPECT_EQ(good.supportLink, "https://example.com/support/");

  // The address stays readable as text even when it can't form a link; only the three links are
  // left empty.
  const ContactBlock bad = contactBlock("support", "not a url", std::nullopt);
  EXPECT_EQ(bad.address, "support");
  EXPECT_FALSE(bad.mailto);
  EXPECT_FALSE(bad.privacyLink);
  EXPECT_FALSE(bad.supportLink);
}

// A refused link leaves the others alone: the file address empties supportLink while the privacy
// and mail links stay.
TEST(PrivacySupportContent, TheSheetShowsOnlyLinksThatOpen) {
  HostPrivacySupport sheet;
  sheet.setEmail(QStringLiteral("help@example.com"));
  sheet.setPrivacyURL(QStringLiteral("https://example.com/privacy/"));
  sheet.setSupportURL(QStringLiteral("file:///etc/passwd"));
  // Read before any setPage call, so this also fixes privacy as the page a new sheet starts on.
  EXPECT_EQ(sheet.navigationTitle(), "Privacy policy");
  EXPECT_EQ(sheet.sections().size(), 8);
  EXPECT_EQ(sheet.mailtoLink(), "mailto:help@example.com");
  EXPECT_EQ(sheet.privacyLink(), "https://example.com/privacy/");
  EXPECT_EQ(sheet.supportLink(), "");

  // The same object changes page, so the title and sections must follow: eight sections become
  // four.
  sheet.setPage(QStringLiteral("support"));
  sheet.setEmail(QStringLiteral("not an address"));
  EXPECT_EQ(sheet.navigationTitle(), "Quenby Arc support");
  EXPECT_EQ(sheet.sections().size(), 4);
  EXPECT_EQ(sheet.mailtoLink(), "");
  // The title is built from whatever address was set, even though mailtoLink is empty for it.
  EXPECT_EQ(sheet.emailTitle(), "Email not an address");
}

}  // namespace
}  // namespace tessavue::pages
