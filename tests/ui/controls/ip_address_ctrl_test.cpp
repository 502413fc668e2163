// The IP address control typed into key by key, as a user would.
#include <QApplication>
#include <QtTest>

#include "ui/ip_address_ctrl.h"

using brenvik::ui::IpAddressCtrl;

namespace {
void type(const char* keys) {
  for (const char* key = keys; *key != '\0'; ++key) QTest::keyClick(QApplication::focusWidget(), *key);
}
QString shown(const IpAddressCtrl& control) {
  QString text;
  for (int field = 0; field < 4; ++field) text += (field > 0 ? "." : "") + control.field(field)->text();
  return text;
}
}  // namespace

class IpAddressCtrlTest : public QObject {
  Q_OBJECT

 private slots:
  void typing_moves_through_the_fields_and_keeps_their_ranges() {
    IpAddressCtrl control;
    control.set_field_range(0, 1, 223);
    control.show();
    QVERIFY(QTest::qWaitForWindowActive(&control));
    struct Case {
      const char* typed;
      const char* address;  // as read, and as shown
    };
    const Case cases[] = {
        {"192.168.0.5", "192.168.0.5"},
        {"10.1.2.3", "10.1.2.3"},
        {"192168001002", "192.168.1.2"},  // a third digit moves on; leading zeros go
        {"1..2.3.4", "1.2.3.4"},          // "." in a field still empty does nothing
        {"1.2.3.4.5", "1.2.3.45"},        // nor in the last field
        {"0.0.0.0", "1.0.0.0"},
        {"255.256.999.7", "223.255.255.7"},
    };
    for (const Case& c : cases) {
      control.set_address("");
      control.field(0)->setFocus(Qt::TabFocusReason);
    control.field(0)->selectAll();
      for (int field = 0; field < 4; ++field) control.field(field)->clear();
      type(c.typed);
      QCOMPARE(control.address(), std::string(c.address));
      QCOMPARE(shown(control).toStdString(), std::string(c.address));
    }
  }

  void a_field_left_below_its_range_shows_the_bound() {
    IpAddressCtrl control;
    control.set_field_range(0, 1, 223);
    control.show();
    QVERIFY(QTest::qWaitForWindowActive(&control));
    control.set_address("10.0.0.1");
    control.field(0)->setFocus(Qt::TabFocusReason);
    control.field(0)->selectAll();
    type("0");
    QCOMPARE(control.address(), std::string("1.0.0.1"));  // read in range even before it is left
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(control.field(0)->text(), QString("1"));
    control.field(0)->clear();  // a blank field still reads as 0
    QCOMPARE(control.address(), std::string("0.0.0.1"));
  }
};

QTEST_MAIN(IpAddressCtrlTest)
#include "ip_address_ctrl_test.moc"
