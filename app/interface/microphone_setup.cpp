/*
 * Finds the microphone component on disk, has it checked, and reveals it or the sound server's
 * folder in the file manager. MicrophoneSetupModel does this through the functions in
 * MicrophoneSetupServices, each of which may be unbound. defaultMicrophoneSetupServices binds them
 * to the path helpers here, and they run at each request rather than at construction. Both actions
 * report failure through setError, which holds the single error text.
 */
#include "app/interface/microphone_setup.hpp"

#include <system_error>

#include "app/interface/meeting_bridge.hpp"
#include "platform/sound_server_paths.hpp"

namespace tessavue {

std::filesystem::path microphoneComponentPath(const std::filesystem::path& programFolder,
                                              const std::filesystem::path& buildFolder) {
  // The error_code overloads do not throw on a file system error; exists then returns false and
  // the search moves on.
  std::error_code ignored;
  const auto nextToProgram = programFolder / microphoneComponentName;
  if (std::filesystem::exists(nextToProgram, ignored)) return nextToProgram;
  // Only a program inside the build tree looks there: an installed program never picks up a
  // build's leftovers.
  if (!buildFolder.empty()) {
    const auto relative =
        programFolder.lexically_normal().lexically_relative(buildFolder.lexically_normal());
    // For a build folder /b/build, a program in /b/build/bin gives "bin" and counts as inside,
    // while one in /opt/app gives "../../opt/app" and does not. The comparison is purely on the
    // path text; an empty result means the two cannot be related, for example one absolute and one
    // relative.
    const bool insideBuild = !relative.empty() && *relative.begin() != "..";
    const auto inBuild = buildFolder / microphoneComponentName;
    if (insideBuild && std::filesystem::exists(inBuild, ignored)) return inBuild;
  }
  return nextToProgram;
}

std::filesystem::path runningProgramFolder() {
  std::error_code failed;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
  // An unreadable link yields an empty path instead of an exception.
  return failed ? std::filesystem::path() : program.parent_path();
}

MicrophoneSetupServices defaultMicrophoneSetupServices() {
  MicrophoneSetupServices services;
  services.componentPath = [] {
    return microphoneComponentPath(runningProgramFolder(), TESSAVUE_BUILD_FOLDER);
  };
  services.files = makeDesktopFiles();
  services.installationFolder = [] { return currentSoundServerConfigurationFolder(); };
  // The sound server is looked up when the file is revealed, so a server changed since
  // construction is respected.
  services.itemToReveal = [](const std::filesystem::path& component) {
    return microphoneComponentFile(component, currentSoundServer());
  };
  return services;
}

std::filesystem::path microphoneComponentFile(const std::filesystem::path& component,
                                              SoundServer server) {
  // Any server other than PulseAudio takes the PipeWire file.
  const auto file = server == SoundServer::pulseaudio
                        ? component / "pulse" / "tessavue-microphone.pa"
                        : component / "pipewire" / "tessavue-microphone.conf";
  std::error_code ignored;
  return std::filesystem::is_regular_file(file, ignored) ? file : component;
}

QString installationFolderError(const std::filesystem::path& folder) {
  return QStringLiteral("Couldn’t open the folder. In your file manager, go to ") +
         QString::fromStdString(folder.string()) + QStringLiteral(".");
}

QString microphoneVerificationError(const QString& supportEmail) {
  return QStringLiteral(
             "The included microphone could not be verified. Get a fresh signed Quenby Arc "
             "desktop download or contact ") +
         supportEmail + QStringLiteral(".");
}

MicrophoneSetupModel::MicrophoneSetupModel(QObject* parent)
    : MicrophoneSetupModel(MeetingBridge::shared().microphoneSetup(),
                           QStringLiteral(TESSAVUE_SUPPORT_EMAIL), parent) {}

MicrophoneSetupModel::MicrophoneSetupModel(MicrophoneSetupServices services, QString supportEmail,
                                           QObject* parent)
    : QObject(parent), services(std::move(services)), supportEmail(std::move(supportEmail)) {}

void MicrophoneSetupModel::showComponent() {
  const std::filesystem::path component =
      services.componentPath ? services.componentPath() : std::filesystem::path();
  // The check returns a reason on failure and nothing on success, hence the negation. A missing
  // path or an unbound check counts as unverified, and the reason itself is dropped.
  const bool verified =
      !component.empty() && services.verify && !services.verify(component.string()).has_value();
  if (!verified) {
    setError(microphoneVerificationError(supportEmail));
    return;
  }
  // Reached only after verification, so an earlier error disappears before the component is
  // revealed.
  setError(std::nullopt);
  if (services.files) {
    services.files->showItem(services.itemToReveal ? services.itemToReveal(component) : component);
  }
}

void MicrophoneSetupModel::openInstallationFolder() {
  std::error_code failed;
  const std::filesystem::path folder =
      services.installationFolder ? services.installationFolder() : std::filesystem::path();
  // create_directories returns false when the folder already exists, so its result is discarded
  // and only `failed` decides. The && order keeps an empty path from being created and a folder
  // that could not be created from being opened.
  const bool opened = !folder.empty() &&
                      (std::filesystem::create_directories(folder, failed), !failed) &&
                      services.files && services.files->openFolder(folder);
  if (!opened) setError(installationFolderError(folder));
}

void MicrophoneSetupModel::setError(std::optional<QString> next) {
  // Repeating the same failure emits nothing, so bindings update only when the text or its
  // presence changes.
  if (next == error) return;
  error = std::move(next);
  emit setupErrorChanged();
}

}  // namespace tessavue
