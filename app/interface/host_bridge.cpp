/*
 * Relays the host model and the capture preview to the window. The model's change signals are
 * connected straight to the bridge's own, and the getters read the model or preview source afresh,
 * so no model value is cached here. Preview changes take another path: one callback is compared
 * with the state last seen and split into a signal for the card and one for the frame. The free
 * functions hold the rules for aspect ratio, host name and openable links.
 */
#include "app/interface/host_bridge.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <QUrl>
#include <cmath>

#ifndef TESSAVUE_SUPPORT_EMAIL
// QStringLiteral takes these macros at compile time, so a build that defines one must give it as a
// quoted string literal.
#define TESSAVUE_SUPPORT_EMAIL ""
#endif
#ifndef TESSAVUE_PRIVACY_URL
#define TESSAVUE_PRIVACY_URL ""
#endif
#ifndef TESSAVUE_SUPPORT_URL
#define TESSAVUE_SUPPORT_URL ""
#endif
#ifndef TESSAVUE_VERSION
#define TESSAVUE_VERSION ""
#endif

namespace tessavue {
namespace {

// Wide enough for most displays when nothing better is known.
constexpr double fallbackAspectRatio = 1.6;

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent value and an empty one both come out as an empty string; the bridge's has...
// properties tell them apart.
QString text(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QString();
}

QSize mainDisplayPixels() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  // Qt reports geometry in device-independent units, so the ratio turns it into physical pixels:
  // 1280×800 at 1.5 gives 1920×1200.
  const QSize points = screen->geometry().size();
  const double ratio = screen->devicePixelRatio();
  return {static_cast<int>(std::lround(points.width() * ratio)),
          static_cast<int>(std::lround(points.height() * ratio))};
}

}  // namespace

double previewAspectRatio(const YUV420Image* image, QSize displayPixels) {
  // Held as doubles so the division keeps its fraction: 1280×720 gives about 1.78, where integers
  // would give 1.
  const double width = image ? image->width : displayPixels.width();
  const double height = image ? image->height : displayPixels.height();
  // Also catches a missing screen, because a default QSize is -1×-1.
  if (!(width > 0) || !(height > 0)) return fallbackAspectRatio;
  return width / height;
}

QString hostDisplayName(const QString& reportedName) {
  const QString trimmed = reportedName.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("This computer") : trimmed;
}

bool isOpenableLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  // QUrl gives the scheme in lower case, so "HTTPS:" passes the comparisons below too.
  const QString scheme = parsed.scheme();
  // A mail link has no host; its address is the path, so "mailto:" alone is refused.
  if (scheme == QLatin1String("mailto")) return !parsed.path().isEmpty();
  return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !parsed.host().isEmpty();
}

HostBridge::HostBridge(HostModel& model, MainQueue& mainQueue,
                       LaunchAtLoginController* launchAtLogin,
                       std::unique_ptr<CapturePreviewSource> preview, QObject* parent)
    : QObject(parent),
      model(model),
      mainQueue(mainQueue),
      loginItem(launchAtLogin),
      preview(std::move(preview)) {
  connect(&model, &HostModel::isListeningChanged, this, &HostBridge::isListeningChanged);
  connect(&model, &HostModel::hostingEnabledChanged, this, &HostBridge::hostingEnabledChanged);
  connect(&model, &HostModel::statusChanged, this, &HostBridge::statusChanged);
  connect(&model, &HostModel::localAddressChanged, this, &HostBridge::localAddressChanged);
  connect(&model, &HostModel::deviceNameChanged, this, &HostBridge::deviceNameChanged);
  connect(&model, &HostModel::pairingCodeChanged, this, &HostBridge::pairingCodeChanged);
  connect(&model, &HostModel::awaitingApprovalChanged, this, &HostBridge::awaitingApprovalChanged);
  connect(&model, &HostModel::approvingPairingChanged, this, &HostBridge::approvingPairingChanged);
  connect(&model, &HostModel::isConnectedChanged, this, &HostBridge::isConnectedChanged);
  connect(&model, &HostModel::screenEnabledChanged, this, &HostBridge::screenEnabledChanged);
  connect(&model, &HostModel::inputEnabledChanged, this, &HostBridge::inputEnabledChanged);
  connect(&model, &HostModel::lastErrorChanged, this, &HostBridge::lastErrorChanged);
  connect(&model, &HostModel::trustedDevicesChanged, this, &HostBridge::trustedDevicesChanged);
  connect(&model, &HostModel::savedDeviceAccessRequiredChanged, this,
          &HostBridge::savedDeviceAccessRequiredChanged);
  connect(&model, &HostModel::restoringSavedDeviceAccessChanged, this,
          &HostBridge::restoringSavedDeviceAccessChanged);
  // A permission decides the preview's placeholder as much as the capture state does.
  connect(&model, &HostModel::permissionsChanged, this, &HostBridge::permissionsChanged);
  // `this->` is needed: the constructor's parameter has the same name and was emptied by the move
  // above.
  if (this->preview) {
    // Recorded before the handler is set, so the first callback announces only what differs from
    // the state at construction.
    seen = {this->preview->isRunning(), this->preview->errorMessage(), this->preview->latestImage(),
            this->preview->previewNumber(), previewImageSize()};
    this->preview->setOnChanged([this] { previewChanged(); });
  }
  // The cast gives null under a plain QCoreApplication, which has no activation state;
  // applicationActivated is then never emitted.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
              if (state == Qt::ApplicationActive) emit applicationActivated();
            });
  }
}

HostBridge::~HostBridge() {
  // The handler captures this bridge, so it is removed before the members it uses are destroyed.
  if (preview) preview->setOnChanged(nullptr);
}

// Splits one callback into two signals. A first 1280×720 frame emits both, since an image appeared
// and the size changed; the next frame of that size emits only previewFrameChanged, which spares
// the card's bindings; losing the image emits both again.
void HostBridge::previewChanged() {
  CaptureSeen now{preview->isRunning(), preview->errorMessage(), preview->latestImage(),
                  preview->previewNumber(), previewImageSize()};
  const bool cardChanged = now.running != seen.running || now.error != seen.error ||
                           (now.image == nullptr) != (seen.image == nullptr) ||
                           now.imageSize != seen.imageSize;
  // The number is compared as well as the pointer, so a replacement that shares the same image
  // object still counts.
  const bool frameChanged = now.image != seen.image || now.number != seen.number;
  // Stored before the signals go out, so a slot that leads back here compares against the new
  // state and does not announce the same change twice.
  seen = std::move(now);
  if (cardChanged) emit captureChanged();
  if (frameChanged) emit previewFrameChanged();
}

QString HostBridge::status() const { return text(model.status()); }
QString HostBridge::localAddress() const { return text(model.localAddress()); }
QString HostBridge::deviceName() const { return text(model.deviceName()); }
QString HostBridge::pairingCode() const { return text(model.pairingCode()); }
QString HostBridge::lastError() const { return text(model.lastError()); }

QVariantList HostBridge::trustedDevices() const {
  // Read through the model's Qt property, which supplies the list in the form QML takes; a value
  // that doesn't convert to a list gives an empty one.
  return model.property("trustedDevices").toList();
}

bool HostBridge::captureRunning() const { return preview && preview->isRunning(); }

bool HostBridge::hasCaptureError() const { return preview && preview->errorMessage().has_value(); }

QString HostBridge::captureError() const {
  return preview ? text(preview->errorMessage()) : QString();
}

std::shared_ptr<const YUV420Image> HostBridge::previewImage() const {
  return preview ? preview->latestImage() : nullptr;
}

std::uint64_t HostBridge::previewNumber() const { return preview ? preview->previewNumber() : 0; }

const std::vector<bool>& HostBridge::previewChangedBlocks() const {
  // The getter returns a reference, so the answer without a source needs storage that outlives the
  // call. Its emptiness tells the caller that any block may differ.
  static const std::vector<bool> unknown;
  return preview ? preview->previewChangedBlocks() : unknown;
}

QSize HostBridge::previewImageSize() const {
  const auto image = previewImage();
  // Without an image the size is invalid (-1×-1), so it can't equal a real frame's size in
  // previewChanged.
  return image ? QSize(image->width, image->height) : QSize();
}

double HostBridge::previewAspectRatio() const {
  // Holding the shared pointer here keeps the image alive while the raw pointer is in use.
  const auto image = previewImage();
  // Qualified because the member of the same name hides the free function.
  return tessavue::previewAspectRatio(image.get(), mainDisplayPixels());
}

QString HostBridge::hostName() const { return hostDisplayName(QSysInfo::machineHostName()); }
QString HostBridge::supportEmail() const { return QStringLiteral(TESSAVUE_SUPPORT_EMAIL); }
QString HostBridge::privacyURL() const { return QStringLiteral(TESSAVUE_PRIVACY_URL); }
QString HostBridge::supportURL() const { return QStringLiteral(TESSAVUE_SUPPORT_URL); }
QString HostBridge::version() const { return QStringLiteral(TESSAVUE_VERSION); }

void HostBridge::forgetDevice(const QByteArray& id) {
  // Checked here because QML can pass any byte array.
  if (id.size() != 16) return;
  model.forgetDevice(id);
}

void HostBridge::copyToClipboard(const QString& value) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(value);
}

bool HostBridge::openExternal(const QString& url) const {
  if (!isOpenableLink(url)) return false;
  // Parsed in the same strict mode as the check, so the link that opens is read the way it was
  // judged.
  return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

}  // namespace tessavue
