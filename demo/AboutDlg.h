// The About box of the Demo: program and library versions.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class AboutDlg;
}

namespace vexa::demo {

class AboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDlg(QWidget *parent = nullptr);
  ~AboutDlg() override;

 private:
  std::unique_ptr<Ui::AboutDlg> ui_;
};

}  // namespace vexa::demo
