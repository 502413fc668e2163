#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "credentials/credential_store.h"

class QLineEdit;
class QPushButton;

namespace brenvik::ui {

// "Credentials" of one camera or several, by MAC: the HTTP user and password and the
// configuration login ID and password. OK stores the fields for each camera (an empty field means
// the site default for it), "Forget" removes their entries. For one camera the fields start with
// its entry. Passwords are shown as dots and go nowhere but the store.
class CCredentialsDlg : public QDialog {
  Q_OBJECT

 public:
  CCredentialsDlg(credentials::CredentialStore& store, std::vector<std::string> macs, QWidget* parent = nullptr);
  ~CCredentialsDlg() override;

  QLineEdit* user_edit() const { return user_; }
  QLineEdit* password_edit() const { return password_; }
  QLineEdit* login_id_edit() const { return login_id_; }
  QLineEdit* login_password_edit() const { return login_password_; }
  QPushButton* forget_button() const { return forget_; }
  // Why the store refused, after OK or "Forget"; empty when it took everything.
  const std::string& error() const { return error_; }

  void accept() override;
  void forget();

 private:
  void clear_fields();
  credentials::CredentialStore& store_;
  std::vector<std::string> macs_;
  std::string error_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* login_id_;
  QLineEdit* login_password_;
  QPushButton* forget_;
};

}  // namespace brenvik::ui
