#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "netcfg/port_scan.h"

class QGroupBox;
class QPushButton;

namespace brenvik::ui {

class CListCtrlStyled;
class IpAddressCtrl;

// "Default Port Scan": tries the three service ports of one camera off the GUI thread and lists the
// outcome of each. The main window hands over the marked camera's address.
class PortScanDlg : public QDialog {
  Q_OBJECT

 public:
  PortScanDlg(std::string address, netcfg::PortProbe probe = netcfg::tcp_connect_probe(), netcfg::PortScanTiming timing = {},
              QWidget* parent = nullptr);
  ~PortScanDlg() override;

  CListCtrlStyled* list() const { return list_; }
  IpAddressCtrl* address_control() const { return address_control_; }
  QPushButton* ok_button() const { return ok_button_; }
  bool closed() const { return closed_; }

  void accept() override;  // "OK": stop the scan, wait for it a bounded time, wake it, close
  void reject() override;  // Esc: the same as "OK"

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void show_results();

 private:
  void init_dialog();

  std::string address_;
  netcfg::PortProbe probe_;
  netcfg::PortScanTiming timing_;
  CListCtrlStyled* list_;
  IpAddressCtrl* address_control_;
  QGroupBox* group_;
  QPushButton* ok_button_;
  std::unique_ptr<netcfg::PortScan> scan_;
  bool initialised_ = false;
  bool closed_ = false;
};

}  // namespace brenvik::ui
