#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <string>

#include "AboutDialog.h"
#include "ChangePasswordDialog.h"
#include "CheckPasswordDialog.h"
#include "DeviceWorker.h"
#include "DoorlockTestDialog.h"
#include "GuiApplication.h"
#include "MemberTestDialog.h"
#include "MessageBoxes.h"
#include "OptionDialog.h"
#include "doorlock/BaseDoorlock.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"
#include "police/PoliceMessageHandler.h"
#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"
#include "ui_MainWindow.h"

namespace vexa::gui {

namespace {

QIcon themed(const char *name, QStyle::StandardPixmap fallback, const QStyle *style) {
  return QIcon::fromTheme(QString::fromLatin1(name), style->standardIcon(fallback));
}

}  // namespace

MainWindow::MainWindow(ServiceCore &core, MessageBoxes &boxes, DeviceWorker &worker, QWidget *parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      core_(core),
      boxes_(boxes),
      worker_(worker) {
  ui_->setupUi(this);
  const QStyle *s = style();
  ui_->OptionAction->setIcon(themed("preferences-system", QStyle::SP_FileDialogDetailedView, s));
  ui_->ChangePasswordAction->setIcon(themed("dialog-password", QStyle::SP_DialogApplyButton, s));
  ui_->AboutAction->setIcon(themed("help-about", QStyle::SP_MessageBoxInformation, s));
  ui_->ExitAction->setIcon(themed("application-exit", QStyle::SP_DialogCloseButton, s));
  connect(ui_->ExitAction, &QAction::triggered, this, &QWidget::close);
  connect(ui_->OptionAction, &QAction::triggered, this, &MainWindow::showOptions);
  connect(ui_->ChangePasswordAction, &QAction::triggered, this, [this] {
    if (checkAdminPassword()) changeAdminPassword();
  });
  connect(ui_->AboutAction, &QAction::triggered, this, &MainWindow::showAbout);
  connect(ui_->TestAction, &QAction::triggered, this, &MainWindow::showTest);

  // The mode's title names the application and this window only: a display
  // name would be appended by Qt to every other window's caption.
  const QString title = QString::fromUtf8(core_.windowTitle());
  QCoreApplication::setApplicationName(title);
  setWindowTitle(title);
  setDesktopEntry(QStringLiteral("vexa-member"));
  startServer();
}

MainWindow::~MainWindow() {
  stopServer();
}

void MainWindow::showEvent(QShowEvent *event) {
  // Centred once its frame and bars have their sizes.
  if (!centred_) {
    centred_ = true;
    centreOnScreen();
  }
  QMainWindow::showEvent(event);
}

void MainWindow::centreOnScreen() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect r = frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

void MainWindow::startServer() {
  ui_->InfoMemo->appendPlainText(QString::fromUtf8(core_.startLine()));
  server_ = core_.createListener();
  std::string error;
  if (!server_->start(&error)) {
    server_.reset();
    // Shown once the window is up, as the application reports a failure.
    const QString text = QString::fromStdString(error);
    QTimer::singleShot(
        0, this, [this, text] { boxes_.critical(this, QGuiApplication::applicationDisplayName(), text); });
  }
}

void MainWindow::stopServer() {
  if (server_) {
    server_->stop();
    server_.reset();
  }
  ui_->InfoMemo->appendPlainText(QStringLiteral("接口监听服务器已经停止。"));
}

bool MainWindow::isListening() const {
  return server_ != nullptr;
}

uint16_t MainWindow::listeningPort() const {
  return server_ ? server_->port() : 0;
}

bool MainWindow::checkAdminPassword() {
  CheckPasswordDialog dialog(core_.sysOption(), boxes_, this);
  return dialog.exec() == QDialog::Accepted;
}

void MainWindow::changeAdminPassword() {
  ChangePasswordDialog dialog(core_.sysOption(), boxes_, this);
  dialog.exec();
}

void MainWindow::showAbout() {
  AboutDialog dialog(QString::fromUtf8(core_.windowTitle()), this);
  dialog.exec();
}

// The windows' own columns of the mode table (root/InterfaceModes.h): what the
// Options and Test actions open for the device of each mode.
struct MainWindow::ModeDialogs {
  InterfaceMode mode;
  void (*options)(MainWindow &w);
  void (*test)(MainWindow &w);
};

const MainWindow::ModeDialogs MainWindow::kModeDialogs[] = {
    {InterfaceMode::Doorlock,
     [](MainWindow &w) {
       if (BaseDoorlock *d = w.core_.doorlockDevice()) d->showOptions();
     },
     [](MainWindow &w) {
       if (BaseDoorlock *d = w.core_.doorlockDevice()) {
         DoorlockTestDialog dialog(w.core_.doorlockParts(), *d, w.worker_, w.boxes_, &w);
         dialog.exec();
       }
     }},
    {InterfaceMode::Police,
     [](MainWindow &w) {
       if (BasePolice *p = w.core_.policeDevice()) p->showOptions();
     },
     [](MainWindow &w) {
       if (BasePolice *p = w.core_.policeDevice()) {
         // The guest text as the hotel system would get it; an empty box
         // would not tell "no guest" from "a guest that cannot be sent".
         QString text;
         if (const auto guest = p->getGuest()) {
           if (const auto xml = guestToXml(*guest))
             text = QString::fromStdString(*xml);
           else
             text = QStringLiteral("当前旅客的信息无法生成: GenderID“%1”不是整数")
                        .arg(QString::fromStdString(guest->genderId));
         } else {
           text = QStringLiteral("当前没有旅客信息");
         }
         w.boxes_.show(&w, QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text);
       }
     }},
    {InterfaceMode::Member,
     [](MainWindow &w) {
       // The member device's options; door-lock and police devices bring their own.
       if (w.core_.memberDevice()) {
         OptionDialog dialog(w.core_.option(), w.boxes_, &w);
         dialog.exec();
       }
     },
     [](MainWindow &w) {
       if (BaseMember *m = w.core_.memberDevice()) {
         MemberTestDialog dialog(*m, w.worker_, &w);
         dialog.exec();
       }
     }},
};

const MainWindow::ModeDialogs &MainWindow::modeDialogs() const {
  for (const ModeDialogs &row : kModeDialogs)
    if (row.mode == core_.interfaceMode()) return row;
  return kModeDialogs[2];
}

void MainWindow::showOptions() {
  if (!checkAdminPassword()) return;
  modeDialogs().options(*this);
}

void MainWindow::showTest() {
  modeDialogs().test(*this);
}

void MainWindow::closeWithoutPassword() {
  closeAllowed_ = true;
  close();
}

bool MainWindow::sessionEnding(bool mayAsk) {
  if (closeAllowed_) return true;
  // Without a dialog the session cannot have the password: it waits.
  if (!mayAsk || !checkAdminPassword()) return false;
  closeAllowed_ = true;
  return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (!closeAllowed_ && !checkAdminPassword()) {
    event->ignore();
    return;
  }
  closeAllowed_ = true;
  event->accept();
}

}  // namespace vexa::gui
