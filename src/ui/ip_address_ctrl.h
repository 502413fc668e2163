#pragma once
#include <QLineEdit>
#include <QWidget>
#include <array>
#include <string>
#include <utility>

namespace brenvik::ui {

// Four number fields with their ranges. A blank field reads as 0; a text that is not a dotted
// IPv4 address shows as 255.255.255.255. Typing works as in the platform's control: "." or a
// third digit moves on to the next field, and a field that is left holds a value of its range.
class IpAddressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit IpAddressCtrl(QWidget* parent = nullptr);
  ~IpAddressCtrl() override;

  void set_address(const std::string& text);
  // The fields as dotted text; a typed value outside its field's range reads as the nearest bound.
  std::string address() const;
  void set_field_range(int field, int lowest, int highest);
  QLineEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int index_of(const QObject* watched) const;
  int value_in_range(int index) const;  // -1 for a blank field
  void bring_into_range(int index);
  void move_to_field(int index);
  void on_text_edited(int index);

  std::array<QLineEdit*, 4> fields_{};
  std::array<std::pair<int, int>, 4> ranges_{{{0, 255}, {0, 255}, {0, 255}, {0, 255}}};
  int entered_by_advance_ = -1;  // the field that a third digit just moved to, until a key goes to it
};

}  // namespace brenvik::ui
