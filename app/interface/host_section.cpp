/*
 * Answers questions about the window's sections from one constant table. QML's text is converted
 * to UTF-8 and matched against the raw values; the section found then indexes the same table for
 * its title or symbol. Text that matches nothing ends as false or an empty string.
 */
#include "app/interface/host_section.hpp"

#include <array>

namespace tessavue {
namespace {

struct SectionEntry {
  HostSection section;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// Rows must stand in the order of the HostSection enumerators, since entry() uses the enumerator's
// number as the index: settings is 3 and so reads the fourth row.
constexpr std::array<SectionEntry, 5> sections{{
    {HostSection::overview, "overview", "Overview", "display"},
    {HostSection::devices, "devices", "Devices", "iphone"},
    {HostSection::meeting, "meeting", "Meeting", "mic"},
    {HostSection::settings, "settings", "Settings", "gearshape"},
    {HostSection::help, "help", "Quick guide", "questionmark.circle"},
}};

const SectionEntry& entry(HostSection section) {
  return sections[static_cast<std::size_t>(section)];
}

std::optional<HostSection> fromQString(const QString& raw) {
  // Keeps the bytes alive while the view below is compared; the returned section doesn't refer to
  // them.
  const QByteArray utf8 = raw.toUtf8();
  return hostSectionFromRawValue(std::string_view(utf8.constData(), utf8.size()));
}

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

std::optional<HostSection> hostSectionFromRawValue(std::string_view raw) {
  for (const auto& candidate : sections) {
    if (candidate.raw == raw) return candidate.section;
  }
  return std::nullopt;
}

std::string_view rawValue(HostSection section) { return entry(section).raw; }
std::string_view title(HostSection section) { return entry(section).title; }
std::string_view symbol(HostSection section) { return entry(section).symbol; }

bool HostSections::isSection(const QString& raw) const { return fromQString(raw).has_value(); }

QString HostSections::title(const QString& raw) const {
  const auto section = fromQString(raw);
  // The namespace is spelled out because this method's own name hides the free function.
  return section ? text(tessavue::title(*section)) : QString();
}

QString HostSections::symbol(const QString& raw) const {
  const auto section = fromQString(raw);
  return section ? text(tessavue::symbol(*section)) : QString();
}

}  // namespace tessavue
