/*
 * Login dialog for a configuration session: each time the program shows it, the fields are
 * refilled from the stored defaults, and OK copies both fields into the shared state as
 * byte-limited UTF-8 secrets before wiping the temporary byte copies.
 */
#include "password_dlg.h"

#include <string.h>

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "session/main_state.h"
#include "control_ids.h"
#include "dialog_units.h"

namespace brenvik::ui {

// Example: "aé" is 61 C3 A9; with max_bytes 2, text[2] is a continuation byte, so end backs off to
// 1 and "a" is returned. A cut that lands on an ASCII or lead byte stays where it is.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // back off continuation bytes so a character is never cut in half
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}

// The defaults start as the program settings' login; set_defaults may replace them before the
// dialog is shown.
CPasswordDlg::CPasswordDlg(session::MainState& state, QWidget* parent)
    : QDialog(parent),
      state_(state),
      default_id_(state.settings.login_id),
      default_password_(state.settings.login_password) {
  setObjectName(dialog_name(kIddLogin));
  setWindowTitle(QStringLiteral("Login ID/Password"));
  setFont(dialog_font());
  const DialogUnits units(font());
  setFixedSize(units.size(180, 84));

  auto* id_label = new QLabel(QStringLiteral("ID:"), this);
  id_label->setObjectName(control_name(kIdcIdLabel));
  id_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  id_label->setGeometry(units.rect(7, 14, 40, 8));
  auto* password_label = new QLabel(QStringLiteral("Password:"), this);
  password_label->setObjectName(control_name(kIdcPasswordLabel));
  password_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  password_label->setGeometry(units.rect(7, 36, 40, 8));

  id_edit_ = new QLineEdit(this);
  id_edit_->setObjectName(control_name(kIdcLoginIdEdit));
  id_edit_->setGeometry(units.rect(52, 12, 118, 14));
  password_edit_ = new QLineEdit(this);
  password_edit_->setObjectName(control_name(kIdcPasswordEdit));
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setGeometry(units.rect(52, 34, 118, 14));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(control_name(kIdOk));
  ok->setDefault(true);
  ok->setGeometry(units.rect(36, 60, 50, 14));
  connect(ok, &QPushButton::clicked, this, &CPasswordDlg::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(control_name(kIdCancel));
  cancel->setGeometry(units.rect(94, 60, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &CPasswordDlg::reject);
}

void CPasswordDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows, such as a restore from minimised, come from the window system and leave the
  // fields as the user left them.
  if (event->spontaneous()) return;
  // the defaults every time: what was typed last time is not offered again
  const auto shown = [](const Secret& text) {
    return QString::fromUtf8(text.view().data(), static_cast<qsizetype>(text.size()));
  };
  id_edit_->setText(shown(default_id_));
  password_edit_->setText(shown(default_password_));
  id_edit_->setFocus();
}

void CPasswordDlg::accept() {
  const std::size_t max_length = LoginText::max_length;
  // the UTF-8 copies hold the login: wiped once taken
  const auto take = [max_length](Secret& secret, const QString& text) {
    QByteArray bytes = text.toUtf8();
    secret = secret_cut(cut_utf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), max_length),
                        max_length);
    ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  };
  // Both values are in the state before QDialog::accept, so code that reacts to the accepted
  // result already finds them there.
  take(state_.login_id, id_edit_->text());
  take(state_.login_password, password_edit_->text());
  QDialog::accept();
}

}  // namespace brenvik::ui
