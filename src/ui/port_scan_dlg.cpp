/*
 * Dialog that shows one camera's port-scan results. On first show it fills the list with the probe
 * ports and starts a netcfg::PortScan whose change callback queues show_results onto the GUI
 * thread. OK, Esc and a window close all go through accept, which stops the scan, waits a bounded
 * time and disconnects it before closing.
 */
#include "port_scan_dlg.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QShowEvent>

#include "control_ids.h"
#include "dialog_units.h"
#include "ip_address_ctrl.h"
#include "list_ctrl_styled.h"

namespace brenvik::ui {

PortScanDlg::PortScanDlg(std::string address, netcfg::PortProbe probe, netcfg::PortScanTiming timing,
                         QWidget* parent)
    : QDialog(parent), address_(std::move(address)), probe_(std::move(probe)), timing_(timing) {
  setObjectName(dialog_name(kIddPortScan));
  setWindowTitle(QStringLiteral("Default Port Scan"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no system menu
  setFont(dialog_font());
  const DialogUnits units(font());
  setFixedSize(units.size(236, 134));

  group_ = new QGroupBox(QStringLiteral("IP Address"), this);
  group_->setObjectName(control_name(kIdcPortScanGroup));
  group_->setGeometry(units.rect(7, 4, 110, 30));
  address_control_ = new IpAddressCtrl(this);
  address_control_->setObjectName(control_name(kIdcPortScanAddress));
  address_control_->setGeometry(units.rect(14, 15, 96, 13));
  // Disabled because the address is only shown; the scan uses the string passed to the
  // constructor.
  address_control_->setEnabled(false);

  list_ = new CListCtrlStyled(this);
  list_->setObjectName(control_name(kIdcPortList));
  list_->setGeometry(units.rect(7, 40, 222, 68));

  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setObjectName(control_name(kIdOk));
  ok_button_->setDefault(true);
  ok_button_->setGeometry(units.rect(93, 114, 50, 14));
  connect(ok_button_, &QPushButton::clicked, this, &PortScanDlg::accept);
}

PortScanDlg::~PortScanDlg() {
  // a scan still under way is woken and joined before the dialog goes
  if (scan_) scan_->disconnect();
  scan_.reset();
}

void PortScanDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Setup waits for the first show and runs once; later shows leave the list and the scan alone.
  if (!initialised_) init_dialog();
}

void PortScanDlg::init_dialog() {
  initialised_ = true;
  list_->set_extended_style(kLvsExGridLines | kLvsExFullRowSelect | kLvsExFlatScrollBars);
  list_->set_text_background_colour(QColor(217, 245, 245));
  list_->set_selection_background(QColor(160, 210, 210));
  list_->set_selection_text_colour(QColor(0, 0, 0));
  list_->insert_column(0, QStringLiteral("Item"), kLvcfmtCenter, 40);
  list_->insert_column(1, QStringLiteral("Port"), kLvcfmtCenter, 100);
  list_->insert_column(2, QStringLiteral("Status"), kLvcfmtCenter, 200);
  for (std::size_t i = 0; i < netcfg::kProbePorts.size(); ++i) {
    const int row = static_cast<int>(i);
    list_->insert_row(row, QString::number(netcfg::kProbePorts[i].row));
    list_->set_item_text(row, 1, QString::fromLatin1(netcfg::kProbePorts[i].text));
  }
  address_control_->set_address(address_);

  // runs on the scan thread while the dialog is alive: disconnect() waits for it
  scan_ = std::make_unique<netcfg::PortScan>(address_, probe_, timing_, [this] {
    // Queued, so the list is touched only on the GUI thread; the scan thread just posts the call.
    QMetaObject::invokeMethod(this, &PortScanDlg::show_results, Qt::QueuedConnection);
  });
  scan_->start();
}

void PortScanDlg::show_results() {
  // A queued call that arrives after the close, or before the scan exists, does nothing.
  if (closed_ || !scan_) return;
  const netcfg::PortScan::Results results = scan_->results();
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i]) list_->set_item_text(static_cast<int>(i), 2, QString::fromStdString(*results[i]));
}

void PortScanDlg::accept() {
  // closed_ turns repeated calls from OK, Esc or a close request into no-ops.
  if (closed_) return;
  if (scan_) {
    scan_->request_stop();
    // an attempt still blocked at the bound is woken, not left behind
    if (!scan_->wait_for_end(timing_.ok_wait_ms)) scan_->end_now();
    scan_->disconnect();
    show_results();  // what ended during the wait
  }
  closed_ = true;
  QDialog::accept();
}

void PortScanDlg::reject() {
  // Esc would leave the scan writing to a closed dialog; end it the way "OK" does
  accept();
}

void PortScanDlg::closeEvent(QCloseEvent* event) {
  // The event is ignored, and accept performs the close itself.
  event->ignore();
  accept();
}

}  // namespace brenvik::ui
