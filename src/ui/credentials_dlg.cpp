/*
 * A modal dialog that edits the credentials of one or more cameras in a CredentialStore. It has
 * four line edits, prefilled from the store only when a single MAC is given, and OK, Forget and
 * Cancel buttons. OK turns the fields into a CameraCredentials, the three secret ones through
 * Secret, and stores it once per MAC; Forget removes each MAC's entry. Both stop at the first
 * refusal, keep the store's last_error for error(), clear the fields and close the dialog as
 * accepted.
 */
#include "ui/credentials_dlg.h"

#include <string.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialog_units.h"

namespace brenvik::ui {

namespace {
// Takes the view's length explicitly, so the text needs no terminating zero.
QString shown(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The UTF-8 copy held a secret: wiped once taken.
Secret taken(const QLineEdit* edit) {
  // The edit's QString keeps the text until clear_fields runs; only this temporary byte copy is
  // wiped here, before it is freed.
  QByteArray bytes = edit->text().toUtf8();
  Secret secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  return secret;
}

QLineEdit* add_field(QFormLayout* form, const QString& label, const char* name, bool secret) {
  auto* edit = new QLineEdit;
  // The objectName given here lets tests and callers find the field by name.
  edit->setObjectName(QString::fromLatin1(name));
  if (secret) edit->setEchoMode(QLineEdit::Password);
  form->addRow(label, edit);
  return edit;
}
}  // namespace

CCredentialsDlg::CCredentialsDlg(credentials::CredentialStore& store, std::vector<std::string> macs, QWidget* parent)
    : QDialog(parent), store_(store), macs_(std::move(macs)) {
  setObjectName(QStringLiteral("credentials"));
  setWindowTitle(QStringLiteral("Credentials"));
  setFont(dialog_font());
  auto* layout = new QVBoxLayout(this);
  // With one MAC the label names it; otherwise it gives the count.
  QString whom = macs_.size() == 1 ? QStringLiteral("Camera %1").arg(shown(macs_.front()))
                                   : QStringLiteral("%1 cameras").arg(macs_.size());
  layout->addWidget(new QLabel(whom + QStringLiteral(" (an empty field: the site default)")));
  auto* form = new QFormLayout;
  user_ = add_field(form, QStringLiteral("User:"), "user", false);
  password_ = add_field(form, QStringLiteral("Password:"), "password", true);
  login_id_ = add_field(form, QStringLiteral("Login ID:"), "login_id", false);
  login_password_ = add_field(form, QStringLiteral("Login password:"), "login_password", true);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  forget_ = new QPushButton(QStringLiteral("Forget"));
  forget_->setObjectName(QStringLiteral("forget"));
  // Neither Forget nor Cancel becomes the default on focus, so Enter triggers OK.
  forget_->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(forget_);
  buttons->addStretch();
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CCredentialsDlg::accept);
  connect(forget_, &QPushButton::clicked, this, &CCredentialsDlg::forget);
  connect(cancel, &QPushButton::clicked, this, &CCredentialsDlg::reject);

  if (macs_.size() == 1) {
    // When no entry is found the fields stay empty, which stands for the site default.
    if (const auto own = store_.find(macs_.front())) {
      user_->setText(shown(own->user));
      password_->setText(shown(own->password.view()));
      login_id_->setText(shown(own->login_id.view()));
      login_password_->setText(shown(own->login_password.view()));
    }
  }
  user_->setFocus();
}

CCredentialsDlg::~CCredentialsDlg() { clear_fields(); }

void CCredentialsDlg::clear_fields() {
  for (QLineEdit* edit : {user_, password_, login_id_, login_password_}) edit->clear();
}

void CCredentialsDlg::accept() {
  // nothing of its own: the entry goes, the site default stays
  if (user_->text().isEmpty() && password_->text().isEmpty() && login_id_->text().isEmpty() &&
      login_password_->text().isEmpty())
    return forget();
  credentials::CameraCredentials camera;
  const QByteArray user = user_->text().toUtf8();
  // The user name is a plain string rather than a Secret, so it is copied in directly.
  camera.user.assign(user.constData(), static_cast<std::size_t>(user.size()));
  camera.password = taken(password_);
  camera.login_id = taken(login_id_);
  camera.login_password = taken(login_password_);
  error_.clear();
  for (const std::string& mac : macs_) {
    camera.mac = mac;
    // On a failure, the MACs before it keep what was stored and those after it are left untouched.
    if (!store_.store(camera)) {
      error_ = store_.last_error();
      break;
    }
  }
  clear_fields();
  // Closed as accepted even when the store refused; callers read error().
  QDialog::accept();
}

void CCredentialsDlg::forget() {
  error_.clear();
  for (const std::string& mac : macs_)
    if (!store_.forget(mac)) {
      error_ = store_.last_error();
      break;
    }
  clear_fields();
  // Uses done() rather than accept(): the override would find the cleared fields empty and call
  // forget() again without end.
  done(QDialog::Accepted);
}

}  // namespace brenvik::ui
