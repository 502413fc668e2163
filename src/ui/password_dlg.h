#pragma once
#include <QDialog>
#include <string>
#include <string_view>

#include "common/secret.h"

class QLineEdit;
class QLabel;
class QPushButton;

namespace brenvik::session {
struct MainState;
}

namespace brenvik::ui {

// Cuts UTF-8 text to at most max_bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// Asks for the login ID and password of a configuration session. OK stores them in the state.
class CPasswordDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CPasswordDlg(session::MainState& state, QWidget* parent = nullptr);

  QLineEdit* id_edit() const { return id_edit_; }
  // What the fields start with (the program settings' login unless set): a camera's own login.
  void set_defaults(const Secret& id, const Secret& password) {
    default_id_ = id;
    default_password_ = password;
  }
  QLineEdit* password_edit() const { return password_edit_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  session::MainState& state_;
  Secret default_id_;
  Secret default_password_;
  QLineEdit* id_edit_;
  QLineEdit* password_edit_;
};

}  // namespace brenvik::ui
