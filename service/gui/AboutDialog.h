// The About box: the mode's title, the version line, the maker's lines.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class AboutDialog;
}

namespace vexa::gui {

class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  AboutDialog(const QString &appTitle, QWidget *parent = nullptr);
  ~AboutDialog() override;

 private:
  std::unique_ptr<Ui::AboutDialog> ui_;
};

}  // namespace vexa::gui
