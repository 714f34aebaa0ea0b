#pragma once

// The window's sections: the page in the detail column and the highlighted sidebar row. QML holds
// a section by its raw value; this is where the raw values, titles and symbols are decided.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>
#include <string_view>

namespace tessavue {

enum class HostSection { overview, devices, meeting, settings, help };

// Exactly the five raw values, case-sensitively; nothing for any other text.
std::optional<HostSection> hostSectionFromRawValue(std::string_view raw);
std::string_view rawValue(HostSection section);
std::string_view title(HostSection section);
std::string_view symbol(HostSection section);

class HostSections final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit HostSections(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE bool isSection(const QString& raw) const;
  // Empty for a text that names no section.
  Q_INVOKABLE QString title(const QString& raw) const;
  Q_INVOKABLE QString symbol(const QString& raw) const;
};

}  // namespace tessavue
