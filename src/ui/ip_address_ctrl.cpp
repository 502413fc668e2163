#include "ip_address_ctrl.h"

#include <arpa/inet.h>

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>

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
    edit->setValidator(new QIntValidator(0, 255, edit));
    fields_[i] = edit;
    layout->addWidget(edit);
  }
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

void IpAddressCtrl::set_address(const std::string& text) {
  in_addr address{};
  const bool valid = inet_pton(AF_INET, text.c_str(), &address) == 1;
  const std::uint32_t host = valid ? ntohl(address.s_addr) : 0xffffffffu;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->setText(QString::number((host >> (24 - 8 * i)) & 0xffu));
}

std::string IpAddressCtrl::address() const {
  std::string result;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) result += '.';
    result += std::to_string(fields_[i]->text().isEmpty() ? 0 : fields_[i]->text().toInt());
  }
  return result;
}

void IpAddressCtrl::set_field_range(int field, int lowest, int highest) {
  if (field < 0 || field >= static_cast<int>(fields_.size())) return;
  fields_[static_cast<std::size_t>(field)]->setValidator(new QIntValidator(lowest, highest, fields_[static_cast<std::size_t>(field)]));
}

}  // namespace brenvik::ui
