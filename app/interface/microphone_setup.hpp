#pragma once

// The microphone installation guide's model: reveals the included microphone component in the
// file manager once it has been verified, opens the sound server's folder where the user installs
// it, and keeps the one error text of a presentation. A new model is made for every presentation,
// so the error starts empty each time.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_files.hpp"

#include "platform/sound_server_paths.hpp"

namespace tessavue {

inline constexpr const char* microphoneComponentName = "TessavueMicrophone.driver";

// Nothing when the component at the path carries the expected signature; otherwise why not
// (never shown: the user sees one fixed sentence).
using MicrophoneComponentCheck =
    std::function<std::optional<std::string>(const std::string& componentPath)>;

// Where the component is: next to the program, or, for a program run from the build tree, at the
// top of that tree. When neither holds it, the place next to the program, where the check then
// reports it missing.
std::filesystem::path microphoneComponentPath(const std::filesystem::path& programFolder,
                                              const std::filesystem::path& buildFolder);

// The folder of the running program (from /proc/self/exe).
std::filesystem::path runningProgramFolder();

struct MicrophoneSetupServices {
  std::function<std::filesystem::path()> componentPath;
  // Unbound, every component fails: nothing is revealed that was not verified.
  MicrophoneComponentCheck verify;
  std::shared_ptr<DesktopFiles> files;
  // Created when missing before it is opened.
  std::function<std::filesystem::path()> installationFolder;
  // What the file manager selects inside the verified component: the one file the running sound
  // server reads. Unbound, the component itself.
  std::function<std::filesystem::path(const std::filesystem::path& component)> itemToReveal;
};

// The component's configuration for `server` (PipeWire's .conf, PulseAudio's .pa), where the
// component holds it; otherwise the component itself.
std::filesystem::path microphoneComponentFile(const std::filesystem::path& component,
                                              SoundServer server);

// The program's own: the component found by microphoneComponentPath, no check bound yet, the
// freedesktop file manager and the sound server's configuration folder.
MicrophoneSetupServices defaultMicrophoneSetupServices();

// The text ending in the maker's support address, shown for any failed verification.
QString microphoneVerificationError(const QString& supportEmail);
// Shown when the file manager could not open `folder`, so that the user can go there by hand.
QString installationFolderError(const std::filesystem::path& folder);

class MicrophoneSetupModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasSetupError READ hasSetupError NOTIFY setupErrorChanged)
  Q_PROPERTY(QString setupError READ setupError NOTIFY setupErrorChanged)

 public:
  // For the window: the services the meeting bridge holds.
  explicit MicrophoneSetupModel(QObject* parent = nullptr);
  MicrophoneSetupModel(MicrophoneSetupServices services, QString supportEmail,
                       QObject* parent = nullptr);

  bool hasSetupError() const { return error.has_value(); }
  QString setupError() const { return error.value_or(QString()); }

  // Verifies the component and, only if it passes, shows it selected in the file manager.
  Q_INVOKABLE void showComponent();
  // Opens the installation folder; a failure replaces the error, success leaves it.
  Q_INVOKABLE void openInstallationFolder();

 signals:
  void setupErrorChanged();

 private:
  void setError(std::optional<QString> next);

  MicrophoneSetupServices services;
  QString supportEmail;
  std::optional<QString> error;
};

}  // namespace tessavue
