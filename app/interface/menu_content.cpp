#include "app/interface/menu_content.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace tessavue {
namespace {

const char* const brandMarkResource = ":/qt/qml/Tessavue/Interface/icons/tessavue.svg";

// An action's text takes "&" for a mnemonic; the status line is shown verbatim.
QString verbatim(const std::string& text) {
  // "Sound & video" becomes "Sound && video", which Qt draws with a single ampersand.
  return QString::fromStdString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

QPixmap brandMarkPixmap(int size, bool connected) {
  QPixmap pixmap(size, size);
  // A new QPixmap has undefined pixels, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer renderer(QString::fromLatin1(brandMarkResource));
  renderer.render(&painter, QRectF(0, 0, size, size));
  if (connected) {
    // A badge at the lower left, clear of the small phone tile: a light disc with an arrow down.
    const double d = size * 0.5;
    // For size 64 the disc's box is 32 wide and starts at (0, 32), which puts its centre at (16,
    // 48).
    const QRectF disc(0, size - d, d, d);
    painter.setPen(QPen(QColor(0x14, 0x4f, 0x40), std::max(1.0, size * 0.04)));
    painter.setBrush(QColor(0x9B, 0xD3, 0xB4));
    // The inset of one pixel leaves room for the outline, which is drawn half outside the
    // ellipse's edge.
    painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    const QPointF c = disc.center();
    // Half the arrow's height: for size 64 it is 8.32, so the shaft runs from y 39.68 to 56.32.
    const double a = d * 0.26;
    QPainterPath arrow;
    arrow.moveTo(c.x(), c.y() - a);
    arrow.lineTo(c.x(), c.y() + a);
    arrow.moveTo(c.x() - a * 0.8, c.y() + a * 0.2);
    arrow.lineTo(c.x(), c.y() + a);
    arrow.lineTo(c.x() + a * 0.8, c.y() + a * 0.2);
    // With the disc's brush still set, drawPath would fill the arrow head as a triangle.
    painter.setBrush(Qt::NoBrush);
    // The lower bound keeps the arrow readable when small: at size 16 the formula gives 1.12, so
    // 1.5 is used.
    painter.setPen(QPen(QColor(0x14, 0x4f, 0x40), std::max(1.5, d * 0.14), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
  }
  return pixmap;
}

QIcon trayIcon(bool connected) {
  QIcon icon;
  // Each size is drawn on its own, so the line widths fit it instead of being scaled from one
  // picture.
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(brandMarkPixmap(size, connected));
  return icon;
}

MenuContent::MenuContent(HostModel& model, std::function<void()> openWindow,
                         std::function<void()> quit, QObject* parent)
    : QObject(parent), model(model), content(std::make_unique<QMenu>()) {
  status = content->addAction(QString());
  status->setEnabled(false);
  content->addSeparator();
  open = content->addAction(QStringLiteral("Open Quenby Arc"));
  connect(open, &QAction::triggered, this, [openWindow] { openWindow(); });
  disconnectPhone = content->addAction(QStringLiteral("Disconnect phone"));
  connect(disconnectPhone, &QAction::triggered, this, [this] { this->model.disconnect(); });
  hosting = content->addAction(QString());
  connect(hosting, &QAction::triggered, this, [this] {
    if (this->model.hostingEnabled()) {
      this->model.stopHosting();
    } else {
      this->model.startHosting();
    }
  });
  content->addSeparator();
  quitApp = content->addAction(QStringLiteral("Quit Quenby Arc"));
  quitApp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitApp->setShortcutVisibleInContextMenu(true);
  connect(quitApp, &QAction::triggered, this, [this, quit] {
    this->model.stopHosting();
    quit();
  });

  // A shortcut on an action of a menu that belongs to no menu bar or window never fires, and
  // there is no menu bar here to carry Quit's: the key is taken wherever it is pressed.
  QCoreApplication::instance()->installEventFilter(this);

  connect(&model, &HostModel::statusChanged, this, &MenuContent::refresh);
  connect(&model, &HostModel::isConnectedChanged, this, &MenuContent::refresh);
  connect(&model, &HostModel::hostingEnabledChanged, this, &MenuContent::refresh);
  refresh();
}

MenuContent::~MenuContent() {
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool MenuContent::eventFilter(QObject* watched, QEvent* event) {
  // A key press reaches its window first (an open menu's while it is open), then the widget or
  // item inside; taking it at the window acts once.
  if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!key->isAutoRepeat() && QKeySequence(key->keyCombination()) == quitApp->shortcut()) {
      quitApp->trigger();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void MenuContent::refresh() {
  status->setText(verbatim(model.status()));
  disconnectPhone->setVisible(model.isConnected());
  hosting->setText(model.hostingEnabled() ? QStringLiteral("Stop hosting")
                                          : QStringLiteral("Start hosting"));
}

// The menu gets a copy of openWindow because the click handler below needs it too, while quit is
// used only by the menu and is moved.
TrayMenu::TrayMenu(HostModel& model, std::function<void()> openWindow, std::function<void()> quit,
                   QObject* parent)
    : QObject(parent),
      model(model),
      menuContent(std::make_unique<MenuContent>(model, openWindow, std::move(quit))) {
  tray.setToolTip(QStringLiteral("Quenby Arc"));
  // The tray icon does not take ownership of the menu. The menu is declared before the icon and so
  // is destroyed after it.
  tray.setContextMenu(&menuContent->menu());
  // Where a click does not open the menu, it opens the window.
  connect(&tray, &QSystemTrayIcon::activated, this,
          [openWindow](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              openWindow();
            }
          });
  connect(&model, &HostModel::isConnectedChanged, this, &TrayMenu::refreshIcon);
  connectedIcon = model.isConnected();
  tray.setIcon(trayIcon(connectedIcon));
  tray.show();
}

TrayMenu::~TrayMenu() { tray.hide(); }

void TrayMenu::refreshIcon() {
  // Redraws the pixmaps only when the connection differs from what the icon shows.
  if (model.isConnected() == connectedIcon) return;
  connectedIcon = model.isConnected();
  tray.setIcon(trayIcon(connectedIcon));
}

}  // namespace tessavue
