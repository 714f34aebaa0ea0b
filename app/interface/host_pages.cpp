/*
 * Turns the state of the bridge into the content that the QML pages show. Each read copies the
 * state into a plain snapshot, passes it to the decision functions in `pages`, and converts the
 * answer into maps and lists with string keys. Nothing is cached for the host pages: a single
 * changed signal tells QML to read again. The privacy and support page works differently, keeping
 * a contact block that is rebuilt whenever an address or the email is set. The map keys and the
 * enum names are the contract with QML, so a change here needs the same change there.
 */
#include "app/interface/host_pages.hpp"

#include <QStringList>

namespace tessavue {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Presence is passed on its own because an empty QString could mean either case: a name that is
// present but empty stays a value, and only an absent one becomes nullopt.
std::optional<std::string> optionalText(bool present, const QString& value) {
  if (!present) return std::nullopt;
  return value.toStdString();
}

// An empty build setting is no address at all.
std::optional<std::string> setting(const QString& value) {
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

// The switch has no default, so a compiler can warn when a layout is added without a name. The
// return after it serves only a value outside the enum. The two functions below follow the same
// pattern.
const char* layoutName(pages::OverviewLayout layout) {
  switch (layout) {
    case pages::OverviewLayout::pairing:
      return "pairing";
    case pages::OverviewLayout::idle:
      return "idle";
    case pages::OverviewLayout::connected:
      return "connected";
  }
  return "idle";
}

const char* actionName(pages::HeadingAction action) {
  switch (action) {
    case pages::HeadingAction::none:
      return "none";
    case pages::HeadingAction::disconnect:
      return "disconnect";
    case pages::HeadingAction::startHosting:
      return "startHosting";
  }
  return "none";
}

const char* addressBlockName(pages::AddressBlock block) {
  switch (block) {
    case pages::AddressBlock::copyCard:
      return "copyCard";
    case pages::AddressBlock::startHosting:
      return "startHosting";
    case pages::AddressBlock::none:
      return "none";
  }
  return "none";
}

QStringList texts(const std::vector<std::string>& values) {
  QStringList list;
  for (const auto& value : values) list.push_back(text(value));
  return list;
}

}  // namespace

// The result is a copy that no longer follows the bridge, so one decision works on one set of
// values. A field added here also needs its notify signal in the list in setBridge(), or the pages
// will not refresh when it changes.
pages::HostSnapshot hostSnapshot(const HostBridge& bridge) {
  pages::HostSnapshot state;
  state.hostingEnabled = bridge.hostingEnabled();
  state.isListening = bridge.isListening();
  state.isConnected = bridge.isConnected();
  state.awaitingApproval = bridge.awaitingApproval();
  state.approvingPairing = bridge.approvingPairing();
  state.pairingCode = optionalText(bridge.hasPairingCode(), bridge.pairingCode());
  state.deviceName = optionalText(bridge.hasDeviceName(), bridge.deviceName());
  state.status = bridge.status().toStdString();
  state.localAddress = bridge.localAddress().toStdString();
  state.hostName = bridge.hostName().toStdString();
  state.screenEnabled = bridge.screenEnabled();
  state.inputEnabled = bridge.inputEnabled();
  state.screenRecordingGranted = bridge.screenRecordingGranted();
  state.accessibilityGranted = bridge.accessibilityGranted();
  return state;
}

pages::StartupSnapshot startupSnapshot(const LaunchAtLoginController* controller) {
  pages::StartupSnapshot state;
  // A missing controller gives the default snapshot, the same state as when no bridge is set.
  if (!controller) return state;
  state.enabled = controller->enabled();
  state.needsApproval = controller->needsApproval();
  state.offersAutomaticLaunch = controller->offersAutomaticLaunch();
  const QString error = controller->errorMessage();
  // The test is for null, not for empty: a null string means no error, while an error with empty
  // text still counts as one.
  if (!error.isNull()) state.errorMessage = error.toStdString();
  return state;
}

HostPages::HostPages(QObject* parent) : QObject(parent) {}

// Setting the same bridge again does nothing, which avoids connecting each signal twice. Otherwise
// the old bridge is released before the new one is stored, and the notifications go out last, when
// the getters already read the new bridge.
void HostPages::setBridge(HostBridge* value) {
  if (value == host) return;
  if (host) {
    disconnect(host, nullptr, this, nullptr);
    // The login controller sends its own signals, so disconnecting from the bridge does not cover
    // it. It is reached through the old bridge, which is why this comes before `host` is replaced.
    if (auto* login = host->launchAtLogin()) disconnect(login, nullptr, this, nullptr);
  }
  host = value;
  if (host) {
    // Every notification of the bridge may change a decision; recomputing all is cheap.
    for (const auto signal :
         {&HostBridge::isListeningChanged, &HostBridge::hostingEnabledChanged,
          &HostBridge::statusChanged, &HostBridge::localAddressChanged,
          &HostBridge::deviceNameChanged, &HostBridge::pairingCodeChanged,
          &HostBridge::awaitingApprovalChanged, &HostBridge::approvingPairingChanged,
          &HostBridge::isConnectedChanged, &HostBridge::screenEnabledChanged,
          &HostBridge::inputEnabledChanged, &HostBridge::permissionsChanged}) {
      connect(host, signal, this, &HostPages::changed);
    }
    if (auto* login = host->launchAtLogin()) {
      connect(login, &LaunchAtLoginController::enabledChanged, this, &HostPages::changed);
      connect(login, &LaunchAtLoginController::needsApprovalChanged, this, &HostPages::changed);
      connect(login, &LaunchAtLoginController::offersAutomaticLaunchChanged, this,
              &HostPages::changed);
      connect(login, &LaunchAtLoginController::errorMessageChanged, this, &HostPages::changed);
    }
  }
  // Both signals are also sent when the bridge is set to null, so the pages fall back to the
  // default snapshot.
  emit bridgeChanged();
  emit changed();
}

// The flag is held here because the model knows nothing of it. It only affects copyCard(), but it
// shares the common changed signal.
void HostPages::setCopiedAddress(bool value) {
  if (value == copied) return;
  copied = value;
  emit changed();
}

pages::HostSnapshot HostPages::snapshot() const {
  // Before a bridge is set, the pages are decided from a default snapshot, so the getters work at
  // any time.
  return host ? hostSnapshot(*host) : pages::HostSnapshot{};
}

// The decisions are made in one call to overviewContent(), and the rest only renames them for QML.
// Nested maps keep the pairing and idle parts together, so a page reads, for instance,
// overview.pairing.title.
QVariantMap HostPages::overview() const {
  const pages::OverviewContent content = pages::overviewContent(snapshot());
  const pages::PairingCard& card = content.pairing;
  return {
      {"layout", layoutName(content.layout)},
      {"subtitle", text(content.subtitle)},
      {"action", actionName(content.action)},
      {"pairing", QVariantMap{{"symbol", text(card.symbol)},
                              {"title", text(card.title)},
                              {"subtitle", text(card.subtitle)},
                              {"showsCodeEntry", card.showsCodeEntry},
                              {"showsCancel", card.showsCancel},
                              {"showsApproval", card.showsApproval},
                              {"codeCharacters", texts(card.codeCharacters)},
                              {"codeAccessibleLabel", text(card.codeAccessibleLabel)}}},
      {"idle", QVariantMap{{"symbol", text(content.idle.symbol)},
                           {"title", text(content.idle.title)},
                           {"text", text(content.idle.text)},
                           {"showsCopyCard", content.idle.showsCopyCard}}},
      {"showsPermissionNotice", content.showsPermissionNotice},
      {"previewInputAvailable", content.previewInputAvailable},
      {"phoneName", text(content.phoneName)},
  };
}

QVariantMap HostPages::devices() const {
  const pages::DevicesContent content = pages::devicesContent(snapshot());
  return {
      {"showsPairing", content.showsPairing},
      {"showsConnectedPhone", content.showsConnectedPhone},
      {"connectedName", text(content.connectedName)},
      {"addressBlock", addressBlockName(content.addressBlock)},
  };
}

QVariantMap HostPages::copyCard() const {
  // The copied flag travels beside the snapshot, since it is state of the window and not of the
  // host.
  const pages::CopyAddressCard card = pages::copyAddressCard(snapshot(), copied);
  return {
      {"title", text(card.title)},
      {"showsAddress", card.showsAddress},
      {"address", text(card.address)},
      {"buttonText", text(card.buttonText)},
      {"buttonAccessibleName", text(card.buttonAccessibleName)},
  };
}

QVariantList HostPages::permissionRows() const {
  QVariantList rows;
  // The rows keep the order the decision function gives them. Each one carries its `request` name
  // as text, so QML can tell the rows apart without relying on their position.
  for (const auto& row : pages::permissionRows(snapshot())) {
    rows.push_back(QVariantMap{{"symbol", text(row.symbol)},
                               {"title", text(row.title)},
                               {"detail", text(row.detail)},
                               {"granted", row.granted},
                               {"allowAccessibleName", text(row.allowAccessibleName)},
                               {"request", text(row.request)}});
  }
  return rows;
}

QVariantMap HostPages::startup() const {
  // Both a missing bridge and a bridge without a login controller end up as a null controller,
  // which startupSnapshot() accepts.
  const pages::StartupPanel panel =
      pages::startupPanel(startupSnapshot(host ? host->launchAtLogin() : nullptr));
  return {
      {"switchOn", panel.switchOn},
      {"showsApprovalRow", panel.showsApprovalRow},
      {"showsErrorHint", panel.showsErrorHint},
      {"errorText", text(panel.errorText)},
      {"showsOffer", panel.showsOffer},
  };
}

double HostPages::codeTileTrailingSpace(int position) const {
  // QML passes a signed int. A negative position must be caught before the cast, since -1 would
  // turn into the largest size_t value.
  return position < 0 ? 0 : pages::codeTileTrailingSpace(static_cast<std::size_t>(position));
}

bool HostPages::rememberedRowHasDivider(int index) const {
  // The left side is tested first, so a negative index gives false and is never cast.
  return index >= 0 && pages::rememberedRowHasDivider(static_cast<std::size_t>(index));
}

// The contact block is built at once, so the getters have a complete one even if no address is
// ever set.
HostPrivacySupport::HostPrivacySupport(QObject* parent) : QObject(parent) { updateContact(); }

// An unchanged value stops here, so the block is not rebuilt and no signal is sent. The two
// setters below do the same for their links.
void HostPrivacySupport::setEmail(const QString& value) {
  if (value == email) return;
  email = value;
  updateContact();
}

void HostPrivacySupport::setPrivacyURL(const QString& value) {
  if (value == privacyAddress) return;
  privacyAddress = value;
  updateContact();
}

void HostPrivacySupport::setSupportURL(const QString& value) {
  if (value == supportAddress) return;
  supportAddress = value;
  updateContact();
}

void HostPrivacySupport::updateContact() {
  // The block is rebuilt whole from the three stored values, so the order in which the properties
  // are set does not matter. It is replaced before the signals go out, and handlers therefore read
  // the new one. An empty link is passed as absent, while the email is passed on as it stands.
  contact =
      pages::contactBlock(email.toStdString(), setting(privacyAddress), setting(supportAddress));
  emit contactChanged();
  // The bodies name the address.
  emit pageChanged();
}

QString HostPrivacySupport::page() const {
  return shown == pages::PrivacySupportPage::privacy ? QStringLiteral("privacy")
                                                     : QStringLiteral("support");
}

void HostPrivacySupport::setPage(const QString& value) {
  // Only the exact text "support" selects the support page; other text, such as "Support", selects
  // privacy. The comparison below is between pages, not texts, so unknown text while privacy is
  // shown sends no signal.
  const auto next = value == QLatin1String("support") ? pages::PrivacySupportPage::support
                                                      : pages::PrivacySupportPage::privacy;
  if (next == shown) return;
  shown = next;
  emit pageChanged();
}

QString HostPrivacySupport::navigationTitle() const { return text(pages::navigationTitle(shown)); }

QString HostPrivacySupport::updatedLine() const {
  // The length is passed along with the pointer, so the conversion does not depend on a
  // terminating zero after the text.
  return QString::fromUtf8(pages::updatedLine.data(),
                           static_cast<qsizetype>(pages::updatedLine.size()));
}

QVariantList HostPrivacySupport::sections() const {
  QVariantList list;
  // The sections depend on both the shown page and the contact address, which is why pageChanged
  // is sent when either of them changes.
  for (const auto& section : pages::sections(shown, contact.address)) {
    list.push_back(QVariantMap{{"title", text(section.title)}, {"body", text(section.body)}});
  }
  return list;
}

QString HostPrivacySupport::address() const { return text(contact.address); }
QString HostPrivacySupport::emailTitle() const { return text(contact.emailTitle); }
// A link that is absent reaches QML as empty text, because the property is a plain string. The two
// links below are treated alike.
QString HostPrivacySupport::mailtoLink() const { return text(contact.mailto.value_or("")); }
QString HostPrivacySupport::privacyLink() const { return text(contact.privacyLink.value_or("")); }
QString HostPrivacySupport::supportLink() const { return text(contact.supportLink.value_or("")); }

}  // namespace tessavue
