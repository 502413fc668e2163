#pragma once
#include <QLineEdit>
#include <QWidget>
#include <array>
#include <string>

namespace brenvik::ui {

// Four number fields with their ranges. A blank field reads as 0; a text that is not a dotted
// IPv4 address shows as 255.255.255.255.
class IpAddressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit IpAddressCtrl(QWidget* parent = nullptr);

  void set_address(const std::string& text);
  std::string address() const;
  void set_field_range(int field, int lowest, int highest);
  QLineEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

 private:
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace brenvik::ui
