/*
 * Carries results and input errors to the widgets for the dialogs built on it. A derived dialog
 * sets up its form, calls wire() once, then hands jobs to run(); each result returns through
 * showResult. The info box and button list kept by wire() are shared by all of these paths.
 */
#include "OperationDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "InfoBox.h"
#include "MessageBoxes.h"

namespace vexa::demo {

namespace {

void setFieldText(QWidget *field, const QString &text) {
  // The casts pick the matching type; any other widget is left unchanged.
  if (auto *line = qobject_cast<QLineEdit *>(field)) line->setText(text);
  if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->setPlainText(text);
  if (auto *label = qobject_cast<QLabel *>(field)) label->setText(text);
}

void selectAll(QWidget *field) {
  if (auto *line = qobject_cast<QLineEdit *>(field)) line->selectAll();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->selectAll();
}

}  // namespace

QString statusMessage(int16_t status, const QString &success, const QString &failure) {
  return status == 0 ? success : failure.arg(errorNumber(status));
}

OperationDlg::OperationDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), worker_(worker), handle_(handle) {}

void OperationDlg::wire(Wiring wiring) {
  wiring_ = std::move(wiring);
  if (wiring_.clearInfo)
    connect(wiring_.clearInfo, &QPushButton::clicked, this, [this] { wiring_.infoBox->clear(); });
  // Goes through the virtual setBusy, so a derived dialog can change what busy means for its
  // buttons.
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, [this](bool busy) { setBusy(busy); });
}

void OperationDlg::setBusy(bool busy) {
  for (QPushButton *b : wiring_.operations) b->setEnabled(!busy);
}

void OperationDlg::run(std::function<OperationResult()> job) {
  run<OperationResult>(std::move(job), [this](OperationResult r) { showResult(r); });
}

void OperationDlg::showResult(const OperationResult &result) {
  // Fields are filled before the message is looked at, so a result without a message still updates
  // them.
  for (const FieldText &f : result.fields) setFieldText(f.field, f.text);
  if (result.message.isEmpty()) return;
  if (result.log == OperationResult::Log::Replace)
    setLogText(wiring_.infoBox, result.message);
  else
    prependLog(wiring_.infoBox, result.message);
}

void OperationDlg::inputError(const QString &message, QWidget *field, Mark mark, OperationResult::Log log) {
  if (wiring_.inputErrorBoxes)
    wiring_.inputErrorBoxes->warning(this, windowTitle(), message);
  else
    showResult({.message = message, .log = log});
  // Focus moves after the message is shown, leaving the user on the field to correct.
  field->setFocus();
  if (mark == Mark::Select) selectAll(field);
}

}  // namespace vexa::demo
