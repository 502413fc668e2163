/*
 * An IPv4 address entry made of one digit-only QLineEdit per octet, with dot labels between them.
 * Typing a third digit at a field's end clamps the field to its range and moves the focus on. A
 * typed "." is swallowed and moves on from a non-empty field, and leaving a field clamps its
 * value. entered_by_advance_ links the automatic move with the key event filter, so a "." typed
 * right after three digits does not skip a field.
 */
#include "ip_address_ctrl.h"

#include <arpa/inet.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "net/socket.h"

namespace brenvik::ui {

IpAddressCtrl::IpAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    auto* edit = new QLineEdit(this);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFrame(false);
    edit->setMaxLength(3);
    // digits only; the range is applied when the field is done, as the platform's control does
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), edit));
    edit->installEventFilter(this);
    const int index = static_cast<int>(i);
    // textEdited fires only on user typing, so the setText calls in set_address and
    // bring_into_range do not trigger an advance.
    connect(edit, &QLineEdit::textEdited, this, [this, index] { on_text_edited(index); });
    connect(edit, &QLineEdit::editingFinished, this, [this, index] { bring_into_range(index); });
    fields_[i] = edit;
    layout->addWidget(edit);
  }
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

IpAddressCtrl::~IpAddressCtrl() {
  // the fields lose their focus while the base destructor deletes them: nothing of this may run then
  for (QLineEdit* edit : fields_) {
    edit->removeEventFilter(this);
    edit->disconnect(this);
  }
}

void IpAddressCtrl::set_address(const std::string& text) {
  const auto address = net::parse_ipv4(text);
  const std::uint32_t host = address ? ntohl(address->s_addr) : 0xffffffffu;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->setText(QString::number((host >> (24 - 8 * i)) & 0xffu));
}

int IpAddressCtrl::value_in_range(int index) const {
  const QString text = fields_[static_cast<std::size_t>(index)]->text();
  // -1 marks an empty field, which address() turns into 0 and bring_into_range leaves alone.
  if (text.isEmpty()) return -1;
  const auto [lowest, highest] = ranges_[static_cast<std::size_t>(index)];
  return std::clamp(text.toInt(), lowest, highest);
}

std::string IpAddressCtrl::address() const {
  std::string result;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) result += '.';
    result += std::to_string(std::max(value_in_range(static_cast<int>(i)), 0));
  }
  return result;
}

void IpAddressCtrl::set_field_range(int field, int lowest, int highest) {
  // An out-of-bounds field index, or lowest above highest, leaves the range as it was. Values are
  // clamped to 0..255, so 300..400 becomes 255..255.
  if (field < 0 || field >= static_cast<int>(fields_.size()) || lowest > highest) return;
  ranges_[static_cast<std::size_t>(field)] = {std::clamp(lowest, 0, 255), std::clamp(highest, 0, 255)};
}

void IpAddressCtrl::bring_into_range(int index) {
  const int value = value_in_range(index);
  QLineEdit* edit = fields_[static_cast<std::size_t>(index)];
  // Rewrites only when the text differs: with range 0..255, "300" becomes "255" and "007" becomes
  // "7", while "12" stays.
  if (value >= 0 && edit->text() != QString::number(value)) edit->setText(QString::number(value));
}

void IpAddressCtrl::move_to_field(int index) {
  QLineEdit* next = fields_[static_cast<std::size_t>(index)];
  next->setFocus(Qt::TabFocusReason);
  next->selectAll();
}

void IpAddressCtrl::on_text_edited(int index) {
  QLineEdit* edit = fields_[static_cast<std::size_t>(index)];
  // Advances only once three characters stand and the cursor is at the end; a digit inserted
  // before the others does not move on.
  if (edit->text().size() < 3 || edit->cursorPosition() < 3) return;
  bring_into_range(index);
  if (index + 1 < static_cast<int>(fields_.size())) {
    move_to_field(index + 1);
    // The last field is clamped but keeps the focus. The next field records that it was entered
    // this way.
    entered_by_advance_ = index + 1;
  }
}

int IpAddressCtrl::index_of(const QObject* watched) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == watched) return static_cast<int>(i);
  return -1;
}

bool IpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
  const int index = index_of(watched);
  if (index < 0 || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool just_entered = entered_by_advance_ == index;
  // Any key pressed in a field clears the mark, so only the very next key after an advance counts
  // as just entered.
  entered_by_advance_ = -1;
  if (key->text() != QStringLiteral(".")) return QWidget::eventFilter(watched, event);
  // the "." typed after a third digit moved on belongs to that field, not to this one
  if (!just_entered && !fields_[static_cast<std::size_t>(index)]->text().isEmpty() &&
      index + 1 < static_cast<int>(fields_.size())) {
    bring_into_range(index);
    move_to_field(index + 1);
  }
  // The "." is consumed in every case, so it never reaches the line edit.
  return true;
}

}  // namespace brenvik::ui
