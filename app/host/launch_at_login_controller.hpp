#pragma once

// Opening the application at login: publishes whether the login item is on (and whether it
// waits for the user's approval), offers the setting once after the first launch of the installed
// application, and turns it on or off. Lives on the main thread; its properties change only
// there, and the window binds to them.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/defaults.hpp"
#include "platform/login_item_service.hpp"

namespace tessavue {

// What the controller works with; every piece is replaceable for tests.
struct LaunchAtLoginCollaborators {
  std::shared_ptr<Defaults> defaults;
  // Whether this process is the installed application.
  std::function<bool()> isInstalledApp;
  std::function<LoginItemStatus()> serviceStatus;
  // Both throw on failure; what() describes it to the user.
  std::function<void()> registerItem;
  std::function<void()> unregisterItem;

  // The user's defaults, the installed-application test and the user's login item.
  static LaunchAtLoginCollaborators system();
  // `service` for the status and the two changes.
  static LaunchAtLoginCollaborators forService(std::shared_ptr<Defaults> defaults,
                                               std::shared_ptr<LoginItemService> service,
                                               std::function<bool()> isInstalledApp);
};

class LaunchAtLoginController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool needsApproval READ needsApproval NOTIFY needsApprovalChanged)
  Q_PROPERTY(
      bool offersAutomaticLaunch READ offersAutomaticLaunch NOTIFY offersAutomaticLaunchChanged)
  // A null string while there is no error.
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

 public:
  // The user default that records that the user has made, or been spared, the choice. It is only
  // ever written as true.
  static constexpr std::string_view configuredKey = "Tessavue.loginItemConfigured.v1";

  // With the system's collaborators.
  explicit LaunchAtLoginController(QObject* parent = nullptr);
  explicit LaunchAtLoginController(LaunchAtLoginCollaborators collaborators,
                                   QObject* parent = nullptr);

  bool enabled() const { return published.enabled; }
  bool needsApproval() const { return published.needsApproval; }
  bool offersAutomaticLaunch() const { return published.offersAutomaticLaunch; }
  QString errorMessage() const { return published.errorMessage; }

  // Re-reads the login item's status.
  Q_INVOKABLE void refresh();
  // Once after launch: shows the offer if the installed application has no login item yet and
  // the user has not answered before.
  Q_INVOKABLE void offerIfFirstLaunch();
  // The settings switch and the offer's accept button.
  Q_INVOKABLE void setEnabled(bool value);
  // The offer's decline button; the offer never comes back.
  Q_INVOKABLE void declineOffer();
  // For a login item that waits for approval. No desktop here asks for one, so there is no page
  // to open and the window never shows the button that calls this; it does nothing.
  Q_INVOKABLE void openLoginItemsSettings();

 signals:
  void enabledChanged();
  void needsApprovalChanged();
  void offersAutomaticLaunchChanged();
  void errorMessageChanged();

 private:
  struct Published {
    bool enabled = false;
    bool needsApproval = false;
    bool offersAutomaticLaunch = false;
    QString errorMessage;
  };

  void setEnabledState(bool value);
  void setNeedsApproval(bool value);
  void setOffersAutomaticLaunch(bool value);
  void setErrorMessage(const QString& value);
  void markConfigured();

  LaunchAtLoginCollaborators collaborators;
  Published published;
};

}  // namespace tessavue
