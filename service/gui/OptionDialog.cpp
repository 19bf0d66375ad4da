#include "OptionDialog.h"

#include <QDir>
#include <string>

#include "MessageBoxes.h"
#include "app/Option.h"
#include "core/Text.h"
#include "member/MemberCardLayout.h"
#include "ui_OptionDialog.h"

namespace vexa::gui {

namespace {

void selectIgnoringCase(QComboBox *box, const QString &text) {
  box->setCurrentIndex(-1);
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
      box->setCurrentIndex(i);
      return;
    }
  }
}

}  // namespace

OptionDialog::OptionDialog(Option &option, MessageBoxes &boxes, QWidget *parent, const QString &deviceFolder)
    : QDialog(parent), ui_(std::make_unique<Ui::OptionDialog>()), option_(option), boxes_(boxes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  const Option::Values v = option_.get();
  ui_->CardTypeNameCmb->addItem(QStringLiteral("Mifare 1"));
  QStringList ports;
  for (const std::string &name : Option::portNames()) ports << QString::fromStdString(name);
  const QString current = QString::fromStdString(v.portName);
  auto listed = [&ports](const QString &p) { return ports.contains(p, Qt::CaseInsensitive); };
  if (!current.isEmpty() && !listed(current)) ports << current;
  for (const QString &dev : serialDevices(deviceFolder))
    if (!listed(dev)) ports << dev;
  ui_->PortNameCmb->addItems(ports);

  selectIgnoringCase(ui_->CardTypeNameCmb, QString::fromStdString(v.cardTypeName));
  selectIgnoringCase(ui_->PortNameCmb, current);
  ui_->BlockEdit->setText(QString::number(v.block));
  ui_->IsInputPwdChk->setChecked(v.isInputPwd);

  connect(ui_->OKBtn, &QPushButton::clicked, this, &OptionDialog::okClicked);
}

OptionDialog::~OptionDialog() = default;

QStringList OptionDialog::serialDevices(const QString &deviceFolder) {
  QDir dir(deviceFolder);
  QStringList out;
  const QStringList names = dir.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                          QDir::System | QDir::Files, QDir::Name);
  for (const QString &name : names) out << dir.filePath(name);
  return out;
}

void OptionDialog::okClicked() {
  // Checked first: a rejected block leaves every setting as it was.
  const std::string blockText = ui_->BlockEdit->text().toStdString();
  const std::optional<int> block = parseInt32(blockText);
  QString problem;
  if (!block)
    problem = QStringLiteral("块号“%1”不是整数，请输入数据块的编号！").arg(ui_->BlockEdit->text());
  else if (*block < 0 || *block > 255 || !isMemberDataBlock(static_cast<uint8_t>(*block)))
    problem = QStringLiteral(
                  "块号 %1 不能使用：会员数据不能写入0块或扇区尾块（每个扇区的最后一块），"
                  "请输入数据块的编号！")
                  .arg(*block);
  if (!problem.isEmpty()) {
    boxes_.warning(this, QStringLiteral("提示"), problem);
    ui_->BlockEdit->setFocus();
    ui_->BlockEdit->selectAll();
    return;
  }

  const Option::Values before = option_.get();
  Option::Values v = before;
  v.cardTypeName = ui_->CardTypeNameCmb->currentText().toStdString();
  v.portName = ui_->PortNameCmb->currentText().toStdString();
  v.block = *block;
  v.isInputPwd = ui_->IsInputPwdChk->isChecked();
  option_.set(v);
  if (!option_.save()) {
    // What is in force stays what the file holds; 取消 then changes nothing.
    option_.set(before);
    boxes_.critical(
        this, QStringLiteral("提示"),
        QStringLiteral("设置无法保存到 %1！").arg(QString::fromStdString(option_.fileName().string())));
    return;
  }
  boxes_.information(this, QStringLiteral("提示"), QStringLiteral("请重新启动程序,以启用设置的参数！"));
  accept();
}

}  // namespace vexa::gui
