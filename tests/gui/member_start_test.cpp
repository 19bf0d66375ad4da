// The windowed start refuses what the headless start refuses, each through
// the one assembly: the headless program says it on stderr with status 1,
// the windowed start shows it in a message box that says what to do.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <functional>

#include "RecordingMessageBoxes.h"
#include "WindowedApp.h"
#include "log_lines.h"
#include "root/MemberService.h"
#include "service_test_util.h"

using vexa_test::RecordingMessageBoxes;
namespace fs = std::filesystem;

namespace {

struct Folder {
  vexa_test::TempDir dir;
  fs::path data = dir.path() / "data";
  // The program's own system file, so that it and the headless program look
  // in the same places.
  vexa::MemberStart start{data, vexa::systemInstallFile()};
  Folder() {
    fs::create_directory(data);
    vexa_test::WriteInstallFile(data);
    vexa_test::WriteFile(data / "Option.ini", "[SysOption]\r\nMemberPortNo=0\r\nListenAddress=127.0.0.1\r\n");
  }
  fs::path install() const { return data / "Install.ini"; }
};

struct Refusal {
  const char *name;
  bool rootIgnores;  // a file mode root is not held to
  bool seamOnly;     // arranged through MemberStart only, not in the program
  std::function<void(Folder &)> arrange;
  vexa::StartProblem::Kind kind;
  const char *boxSays;  // what the box tells the desk to do
};

const Refusal kRefusals[] = {
    {"GBK converter missing", false, true, [](Folder &f) { f.start.cardCodePage = "NO-SUCH-CODE-PAGE"; },
     vexa::StartProblem::Kind::TextConversionMissing, "GBK"},
    {"data folder missing", false, false, [](Folder &f) { f.start.dataDir = f.dir.path() / "absent"; },
     vexa::StartProblem::Kind::DataFolderMissing, "创建该文件夹"},
    {"data folder read-only", true, false, [](Folder &f) { fs::permissions(f.data, fs::perms(0500)); },
     vexa::StartProblem::Kind::DataFolderUnwritable, "写入该文件夹"},
    {"Install.ini missing", false, false, [](Folder &f) { fs::remove(f.install()); },
     vexa::StartProblem::Kind::InstallSettings, "安装或恢复 Install.ini"},
    {"Install.ini unreadable", true, false, [](Folder &f) { fs::permissions(f.install(), fs::perms(0200)); },
     vexa::StartProblem::Kind::InstallSettings, "adduser 用户 vexa-desk"},
    {"Install.ini readable by others", false, false,
     [](Folder &f) { fs::permissions(f.install(), fs::perms(0604)); },
     vexa::StartProblem::Kind::InstallSettings, "chmod o-r"},
    {"Install.ini writable by others", false, false,
     [](Folder &f) { fs::permissions(f.install(), fs::perms(0602)); },
     vexa::StartProblem::Kind::InstallSettings, "chown root:vexa-desk"},
    {"Install.ini key malformed", false, false,
     [](Folder &f) {
       vexa_test::WriteFile(f.install(),
                            "[Install]\nDefaultPassword=x\nMemberKey=12\nPinPadKey=A5C3E1F70B2D4968\n");
     },
     vexa::StartProblem::Kind::InstallSettings, "改正 Install.ini"},
    {"Option.ini port out of range", false, false,
     [](Folder &f) {
       vexa_test::WriteFile(f.data / "Option.ini", "[SysOption]\r\nMemberPortNo=99999999999\r\n");
     },
     vexa::StartProblem::Kind::Settings, "MemberPortNo=99999999999"},
    {"Option.ini client entry unreadable", false, false,
     [](Folder &f) {
       vexa_test::WriteFile(f.data / "Option.ini",
                            "[SysOption]\r\nMemberPortNo=0\r\nAllowedClients=127.0.0.1/33\r\n");
     },
     vexa::StartProblem::Kind::Settings, "127.0.0.1/33"},
};

}  // namespace

class MemberStartTest : public QObject {
  Q_OBJECT
 private slots:
  void windowedRefusesWithABoxWhatHeadlessRefuses() {
    const std::string exe = vexa_test::Env("VEXAMEMBER");
    for (const Refusal &r : kRefusals) {
      if (r.rootIgnores && ::geteuid() == 0) continue;
      if (r.kind == vexa::StartProblem::Kind::InstallSettings && fs::exists(vexa::systemInstallFile()))
        continue;  // an installed package's file would stand in
      Folder f;
      r.arrange(f);

      RecordingMessageBoxes boxes;
      const auto windowed = vexa::gui::startWindowed(f.start, boxes);
      QVERIFY2(!windowed, r.name);
      QCOMPARE(boxes.shown.size(), size_t(1));
      QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
      QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("请联系管理员")), r.name);
      QVERIFY2(boxes.shown[0].text.contains(QString::fromUtf8(r.boxSays)), qPrintable(boxes.shown[0].text));

      vexa::StartProblem problem;
      QVERIFY2(!vexa::MemberService::assemble(f.start, &problem), r.name);
      QVERIFY2(problem.kind == r.kind, r.name);
      if (!r.seamOnly && !exe.empty()) {
        vexa_test::ChildProcess headless({exe, "--headless", "--data-dir", f.start.dataDir.string()},
                                         f.dir.path(), "headless");
        QCOMPARE(headless.Wait(15000), 1);
        QVERIFY2(headless.Stderr().find(problem.line) != std::string::npos, headless.Stderr().c_str());
      }
      std::error_code ec;  // the folder's own clean-up needs it back
      fs::permissions(f.data, fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }

  // Each Install.ini rule has its own advice, whether or not this user can
  // break it here (root reads every file).
  void everyInstallProblemSaysWhatToDo() {
    using P = vexa::InstallProblem;
    const struct {
      P problem;
      const char *says;
    } cases[] = {
        {P::Missing, "安装或恢复 Install.ini"},
        {P::Unreadable, "adduser 用户 vexa-desk"},
        {P::ReadableByOthers, "chmod o-r Install.ini"},
        {P::WritableByOthers, "chown root:vexa-desk Install.ini; chmod 0640 Install.ini"},
        {P::ForeignOwner, "chown root:vexa-desk Install.ini"},
        {P::UnsafeFolder, "chown root:vexa-desk Install.ini"},
        {P::Malformed, "改正 Install.ini"},
    };
    for (const auto &c : cases) {
      vexa::StartProblem problem;
      problem.kind = vexa::StartProblem::Kind::InstallSettings;
      problem.detail = "/etc/vexa-member/Install.ini: why";
      problem.install = c.problem;
      const vexa::gui::RefusalBox box = vexa::gui::refusalBox(problem);
      QCOMPARE(box.icon, QMessageBox::Critical);
      QVERIFY2(box.text.contains(QString::fromUtf8(c.says)), qPrintable(box.text));
      QVERIFY2(box.text.contains(QStringLiteral("请联系管理员")), qPrintable(box.text));
      QVERIFY2(box.text.contains(QStringLiteral("/etc/vexa-member/Install.ini: why")), qPrintable(box.text));
    }
  }

  // A PortName outside the table is mended in the option dialog, so the
  // windowed start goes on without a box; the reader check logs why it failed.
  void portNameOutsideTheTableStarts() {
    Folder f;
    vexa_test::WriteFile(f.data / "Option.ini",
                         "[SysOption]\r\nMemberPortNo=0\r\nListenAddress=127.0.0.1\r\n"
                         "[MemberOption]\r\nPortName=com2\r\n");
    RecordingMessageBoxes boxes;
    const auto service = vexa::gui::startWindowed(f.start, boxes);
    QVERIFY(service);
    QCOMPARE(boxes.shown.size(), size_t(0));
    std::vector<std::string> lines;
    for (const std::string &line :
         vexa_test::LogMessages(vexa_test::ReadFile(service->core().log().fileName())))
      if (line.starts_with("卡设备") || line.starts_with("原因:")) lines.push_back(line);
    QVERIFY(lines ==
            (std::vector<std::string>{"卡设备打开失败:com2",
                                      "原因:PortName=com2 is neither USB, COM1 to COM6 nor a device path"}));
  }

  // The instance lock: a second windowed start says so in the box it always had.
  void secondStartIsRefusedWithTheWarningBox() {
    Folder f;
    vexa::InstanceGuard held(f.data);
    QVERIFY(held.state() == vexa::InstanceGuard::State::Acquired);
    RecordingMessageBoxes boxes;
    QVERIFY(!vexa::gui::startWindowed(f.start, boxes));
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("警告"));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("程序已经在运行!"));
  }
};

QTEST_MAIN(MemberStartTest)
#include "member_start_test.moc"
