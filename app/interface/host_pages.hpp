#pragma once

// The pages' decisions (page_logic.hpp) for QML: follows the bridge and the login item, and
// republishes what the overview, devices and settings pages and the startup offer show whenever
// anything they read changes. Each page makes its own; it holds no state of the window's.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>

#include "app/interface/host_bridge.hpp"
#include "app/interface/page_logic.hpp"
#include "app/interface/privacy_support_content.hpp"

namespace tessavue {

// The model's state as the pages read it; the permissions as they are now.
pages::HostSnapshot hostSnapshot(const HostBridge& bridge);
// Nothing offered and nothing failed when there is no login item.
pages::StartupSnapshot startupSnapshot(const LaunchAtLoginController* controller);

class HostPages : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(HostBridge* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
  // The window's copied-address flag, which the copy button's texts follow.
  Q_PROPERTY(bool copiedAddress READ copiedAddress WRITE setCopiedAddress NOTIFY changed)
  // layout ("pairing", "idle", "connected"), subtitle, action ("none", "disconnect",
  // "startHosting"), pairing {symbol, title, subtitle, showsCodeEntry, showsCancel,
  // showsApproval, codeCharacters, codeAccessibleLabel}, idle {symbol, title, text,
  // showsCopyCard}, showsPermissionNotice, previewInputAvailable, phoneName.
  Q_PROPERTY(QVariantMap overview READ overview NOTIFY changed)
  // showsPairing, showsConnectedPhone, connectedName, addressBlock ("copyCard",
  // "startHosting", "none").
  Q_PROPERTY(QVariantMap devices READ devices NOTIFY changed)
  // title, showsAddress, address, buttonText, buttonAccessibleName.
  Q_PROPERTY(QVariantMap copyCard READ copyCard NOTIFY changed)
  // Each {symbol, title, detail, granted, allowAccessibleName, request (the bridge's action)}.
  Q_PROPERTY(QVariantList permissionRows READ permissionRows NOTIFY changed)
  // switchOn, showsApprovalRow, showsErrorHint, errorText, showsOffer.
  Q_PROPERTY(QVariantMap startup READ startup NOTIFY changed)

 public:
  explicit HostPages(QObject* parent = nullptr);

  HostBridge* bridge() const { return host; }
  void setBridge(HostBridge* value);
  bool copiedAddress() const { return copied; }
  void setCopiedAddress(bool value);

  QVariantMap overview() const;
  QVariantMap devices() const;
  QVariantMap copyCard() const;
  QVariantList permissionRows() const;
  QVariantMap startup() const;

  // The space after the code tile at `position`.
  Q_INVOKABLE double codeTileTrailingSpace(int position) const;
  // Whether a remembered phone's row at `index` has a divider above it.
  Q_INVOKABLE bool rememberedRowHasDivider(int index) const;

 signals:
  void bridgeChanged();
  void changed();

 private:
  pages::HostSnapshot snapshot() const;

  QPointer<HostBridge> host;
  bool copied = false;
};

// The privacy and support sheet's content: fixed texts around the build's support address and
// web pages, which the sheet passes in from the bridge.
class HostPrivacySupport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // "privacy" or "support".
  Q_PROPERTY(QString page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QString email READ address WRITE setEmail NOTIFY contactChanged)
  Q_PROPERTY(QString privacyURL READ privacyURL WRITE setPrivacyURL NOTIFY contactChanged)
  Q_PROPERTY(QString supportURL READ supportURL WRITE setSupportURL NOTIFY contactChanged)
  Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY pageChanged)
  Q_PROPERTY(QString updatedLine READ updatedLine CONSTANT)
  // Each {title, body}.
  Q_PROPERTY(QVariantList sections READ sections NOTIFY pageChanged)
  Q_PROPERTY(QString emailTitle READ emailTitle NOTIFY contactChanged)
  // Empty when the link is not to be shown.
  Q_PROPERTY(QString mailtoLink READ mailtoLink NOTIFY contactChanged)
  Q_PROPERTY(QString privacyLink READ privacyLink NOTIFY contactChanged)
  Q_PROPERTY(QString supportLink READ supportLink NOTIFY contactChanged)

 public:
  explicit HostPrivacySupport(QObject* parent = nullptr);

  QString page() const;
  void setPage(const QString& value);
  void setEmail(const QString& value);
  QString privacyURL() const { return privacyAddress; }
  void setPrivacyURL(const QString& value);
  QString supportURL() const { return supportAddress; }
  void setSupportURL(const QString& value);
  QString navigationTitle() const;
  QString updatedLine() const;
  QVariantList sections() const;
  QString address() const;
  QString emailTitle() const;
  QString mailtoLink() const;
  QString privacyLink() const;
  QString supportLink() const;

 signals:
  void pageChanged();
  void contactChanged();

 private:
  void updateContact();

  pages::PrivacySupportPage shown = pages::PrivacySupportPage::privacy;
  QString email;
  QString privacyAddress;
  QString supportAddress;
  pages::ContactBlock contact;
};

}  // namespace tessavue
