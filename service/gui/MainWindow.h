// VexaMember's main window: the mode's title, InfoMemo with the listener's
// start and stop lines, the five actions in the menu and tool bar. The window
// starts the listener when it is made and stops it when it goes. Closing it
// (close button, Exit, end of the desktop session) needs the administrator
// password; a stop signal closes it without (closeWithoutPassword).
#pragma once
#include <QMainWindow>
#include <cstdint>
#include <memory>

namespace Ui {
class MainWindow;
}

namespace vexa {
class ServiceCore;
class TcpServer;
}  // namespace vexa

namespace vexa::gui {

class DeviceWorker;
class MessageBoxes;

class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  // Starts the listener; a port that cannot be bound is reported in a message
  // box once the event loop runs, and the window stays open listening on
  // nothing.
  MainWindow(ServiceCore &core, MessageBoxes &boxes, DeviceWorker &worker, QWidget *parent = nullptr);
  ~MainWindow() override;  // stops the listener

  bool isListening() const;
  uint16_t listeningPort() const;

  // The password dialog; true when the right password was given.
  bool checkAdminPassword();
  void changeAdminPassword();
  void showAbout();
  void showOptions();
  void showTest();

  // Ends the program without asking (SIGTERM, SIGINT).
  void closeWithoutPassword();
  // The desktop session is ending: true lets it go on (password given).
  bool sessionEnding(bool mayAsk);

 protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  struct ModeDialogs;
  static const ModeDialogs kModeDialogs[];
  const ModeDialogs &modeDialogs() const;
  void startServer();
  void stopServer();
  void centreOnScreen();

  std::unique_ptr<Ui::MainWindow> ui_;
  ServiceCore &core_;
  MessageBoxes &boxes_;
  DeviceWorker &worker_;
  std::unique_ptr<TcpServer> server_;
  bool closeAllowed_ = false;
  bool centred_ = false;
};

}  // namespace vexa::gui
