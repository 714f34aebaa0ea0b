#pragma once

// The tray menu: the status line, opening the window, disconnecting the phone, starting or
// stopping hosting, and quitting. Its items follow the model; its icon is the brand mark, marked
// while a phone is connected.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/host/host_model.hpp"

namespace tessavue {

// The brand mark drawn at `size` pixels; while `connected`, with a badge pointing down at the
// display, as the phone's view of it arrives.
QPixmap brandMarkPixmap(int size, bool connected);
QIcon trayIcon(bool connected);

class MenuContent final : public QObject {
  Q_OBJECT

 public:
  // `openWindow` opens the main window or brings it to the front; `quit` ends the application
  // (after the menu has stopped hosting). `model` must outlive the menu. Quit's shortcut, Ctrl+Q,
  // works in every window of the application, this menu open or not.
  MenuContent(HostModel& model, std::function<void()> openWindow, std::function<void()> quit,
              QObject* parent = nullptr);
  ~MenuContent() override;

  QMenu& menu() { return *content; }
  QAction& statusItem() { return *status; }
  QAction& openItem() { return *open; }
  QAction& disconnectItem() { return *disconnectPhone; }
  QAction& hostingItem() { return *hosting; }
  QAction& quitItem() { return *quitApp; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  HostModel& model;
  std::unique_ptr<QMenu> content;
  QAction* status = nullptr;
  QAction* open = nullptr;
  QAction* disconnectPhone = nullptr;
  QAction* hosting = nullptr;
  QAction* quitApp = nullptr;
};

// The tray icon with the menu; its icon follows whether a phone is connected.
class TrayMenu final : public QObject {
  Q_OBJECT

 public:
  TrayMenu(HostModel& model, std::function<void()> openWindow, std::function<void()> quit,
           QObject* parent = nullptr);
  ~TrayMenu() override;

  QSystemTrayIcon& icon() { return tray; }
  MenuContent& content() { return *menuContent; }
  // Whether the icon now shows a connected phone.
  bool showsConnected() const { return connectedIcon; }

 private:
  void refreshIcon();

  HostModel& model;
  std::unique_ptr<MenuContent> menuContent;
  QSystemTrayIcon tray;
  bool connectedIcon = false;
};

}  // namespace tessavue
