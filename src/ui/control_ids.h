#pragma once
#include <QString>

namespace brenvik::ui {

// Dialog templates and controls keep the numbers they are known by: a control's objectName is
// "ctl<number>", a dialog's "dlg<number>". Numbers repeat across dialogs, as resource ids do.
enum ControlId : int {
  kIdOk = 1,
  kIdCancel = 2,

  kIddWait = 133,
  kIddLogin = 134,
  kIddPortScan = 135,

  kIdcProgressBar = 1019,     // wait dialog
  kIdcIdLabel = 1022,         // login dialog
  kIdcPasswordLabel = 1023,
  kIdcLoginIdEdit = 1024,
  kIdcPasswordEdit = 1025,
  kIdcPortList = 1026,        // port scan dialog
  kIdcPortScanAddress = 1027,
  kIdcPortScanGroup = 1028,
};

inline QString control_name(int id) { return QStringLiteral("ctl%1").arg(id); }
inline QString dialog_name(int id) { return QStringLiteral("dlg%1").arg(id); }

}  // namespace brenvik::ui
