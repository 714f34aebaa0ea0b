/*
 * Publishes the login item's status as the service reports it and decides whether to offer
 * automatic launch. The controller reaches the service and its status through replaceable
 * functions. Each property setter emits its signal only when the value differs, so repeated
 * refreshes stay silent. A stored key records that the question is settled, and accepting or
 * declining the offer both write it.
 */
#include "app/host/launch_at_login_controller.hpp"

#include <exception>
#include <string>
#include <utility>

namespace tessavue {

LaunchAtLoginCollaborators LaunchAtLoginCollaborators::system() {
  return forService(standardDefaults(), systemLoginItemService(),
                    [] { return isInstalledApplication(); });
}

LaunchAtLoginCollaborators LaunchAtLoginCollaborators::forService(
    std::shared_ptr<Defaults> defaults, std::shared_ptr<LoginItemService> service,
    std::function<bool()> isInstalledApp) {
  LaunchAtLoginCollaborators collaborators;
  collaborators.defaults = std::move(defaults);
  collaborators.isInstalledApp = std::move(isInstalledApp);
  // Each of the three lambdas holds its own share of the service, which therefore lives as long as
  // any copy of them.
  collaborators.serviceStatus = [service] { return service->status(); };
  collaborators.registerItem = [service] { service->registerItem(); };
  collaborators.unregisterItem = [service] { service->unregisterItem(); };
  return collaborators;
}

LaunchAtLoginController::LaunchAtLoginController(QObject* parent)
    : LaunchAtLoginController(LaunchAtLoginCollaborators::system(), parent) {}

LaunchAtLoginController::LaunchAtLoginController(LaunchAtLoginCollaborators collaborators,
                                                 QObject* parent)
    : QObject(parent), collaborators(std::move(collaborators)) {
  // Reading the status now gives offerIfFirstLaunch() real flags to test even if nobody has called
  // refresh() before it.
  refresh();
}

void LaunchAtLoginController::refresh() {
  const auto status = collaborators.serviceStatus();
  setEnabledState(status == LoginItemStatus::enabled);
  setNeedsApproval(status == LoginItemStatus::requiresApproval);
}

void LaunchAtLoginController::offerIfFirstLaunch() {
  // A copy run from anywhere else never offers and never records an answer.
  if (!collaborators.isInstalledApp()) return;
  if (collaborators.defaults->boolForKey(configuredKey)) return;
  // These flags date from the last refresh(); the service is not asked again. An item that waits
  // for approval counts as existing, so it is not offered a second time.
  if (!published.enabled && !published.needsApproval) {
    // The key is written only when the user answers.
    setOffersAutomaticLaunch(true);
    return;
  }
  // The login item already exists: nothing to ask.
  markConfigured();
}

void LaunchAtLoginController::setEnabled(bool value) {
  // Using the switch counts as an answer even if the change below fails, so the offer does not
  // return at the next launch.
  markConfigured();
  setOffersAutomaticLaunch(false);
  setErrorMessage(QString());
  const auto status = collaborators.serviceStatus();
  try {
    // Registering is skipped for an item that is on or waits for approval. Unregistering is
    // skipped only when nothing is registered, so turning the setting off also withdraws an item
    // still waiting.
    if (value && status != LoginItemStatus::enabled &&
        status != LoginItemStatus::requiresApproval) {
      collaborators.registerItem();
    } else if (!value && status != LoginItemStatus::notRegistered) {
      collaborators.unregisterItem();
    }
  } catch (const std::exception& error) {
    setErrorMessage(QStringLiteral("Couldn’t change automatic launch: ") +
                    QString::fromUtf8(error.what()));
  }
  // Runs after success and after a caught failure, so the published state is what the service
  // reports and not the value that was asked for.
  refresh();
}

void LaunchAtLoginController::declineOffer() {
  markConfigured();
  setOffersAutomaticLaunch(false);
}

void LaunchAtLoginController::openLoginItemsSettings() {
  // Nothing to open: autostart entries take effect without approval, so the login item never
  // waits for the user and no desktop offers a common page to send them to.
}

void LaunchAtLoginController::markConfigured() {
  collaborators.defaults->setBool(configuredKey, true);
}

void LaunchAtLoginController::setEnabledState(bool value) {
  if (published.enabled == value) return;
  published.enabled = value;
  emit enabledChanged();
}

void LaunchAtLoginController::setNeedsApproval(bool value) {
  if (published.needsApproval == value) return;
  published.needsApproval = value;
  emit needsApprovalChanged();
}

void LaunchAtLoginController::setOffersAutomaticLaunch(bool value) {
  if (published.offersAutomaticLaunch == value) return;
  published.offersAutomaticLaunch = value;
  emit offersAutomaticLaunchChanged();
}

void LaunchAtLoginController::setErrorMessage(const QString& value) {
  // QString treats null and empty as equal, so nullness is compared as well: going from null to an
  // empty message still notifies.
  if (published.errorMessage.isNull() == value.isNull() && published.errorMessage == value) return;
  published.errorMessage = value;
  emit errorMessageChanged();
}

}  // namespace tessavue
