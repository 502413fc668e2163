#pragma once
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "session/main_state.h"
#include "session/session.h"
#include "common/version.h"
#include "config/commands.h"
#include "credentials/credential_store.h"
#include "netcfg/camera_commands.h"
#include "netcfg/set_command.h"
#include "ui/main_window/update_progress.h"
#include "netcfg/port_scan.h"
#include "ui/wait_dlg.h"
#include "update/update_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidgetItem;

namespace brenvik::ui {

class CListCtrlStyled;
class CWaitDlg;
class DeviceListHealth;
class DeviceListMenu;
class DeviceListStatus;
class GuiFrontend;
class IpAddressCtrl;

inline constexpr int kIddMain = 102;
inline constexpr const char* kMainCaption = kVersionText;

struct KesmoOptions {
  app::Timing timing;
  app::PathOverrides paths;
  // Off for tests of the controls alone: no sockets, no workers, no timers.
  bool start_discovery = true;
  // Empty: the standard workers (TFTP server, configuration session, auto-assign).
  std::optional<session::WorkerBodies> worker_bodies;
  netcfg::PortProbe port_probe = netcfg::tcp_connect_probe();
  // What "Open WEB" runs before the page is opened; tests in the host's own namespace run nothing.
  std::function<void()> flush_neighbours = netcfg::flush_neighbour_table;
  // Per-camera credentials ("Credentials..." in the list's menu); none: the site default only.
  credentials::CredentialStore* credential_store = nullptr;
  // How often the list's warnings are looked at again without a change (a camera falls silent).
  int list_health_interval_ms = 1000;
  // Asks the segment before "Set" and auto-assign hand out an address. Empty: the real probe when
  // discovery starts, none otherwise (tests of the controls send nothing).
  std::optional<netcfg::AddressProbe> address_probe;
  // How long the chosen adapter's subnets are trusted before the system is asked again.
  int adapter_subnets_refresh_ms = 30000;
};

// What a file dialog is asked: its caption, filters ("Cfg Files (*.cfg);;All Files (*)"), initial name.
struct FileDialogRequest {
  QString filter;
  QString initial_name;
  bool for_saving = false;
  QString default_suffix;  // added to a typed name without one
  QString chosen_filter;   // answered: the filter entry the user left chosen ("JSON Files (*.json)")
};

// The main window, dialog 102. It owns the main window state and every worker through it; the
// handlers live in one file per group of controls.
class CKesmoDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CKesmoDlg(KesmoOptions options = {}, QWidget* parent = nullptr);
  ~CKesmoDlg() override;

  session::MainState& state() { return *state_; }
  // The per-camera credentials the window was given, or nullptr.
  credentials::CredentialStore* credential_store() const { return options_.credential_store; }
  GuiFrontend& frontend() { return *frontend_; }
  QWidget* control(int id) const;
  template <class T>
  T* control_as(int id) const { return qobject_cast<T*>(control(id)); }
  CListCtrlStyled* device_list() const { return list_; }
  bool initialised() const { return initialised_; }
  bool stopped() const { return stopped_; }

  // Tests stand in for the file and login dialogs; nullopt is a cancelled dialog.
  std::function<std::optional<QString>(FileDialogRequest&)> file_dialog_hook;
  std::function<std::optional<config::Login>()> login_hook;

  // OnInitDialog; runs once, at the first show unless called before.
  void init_dialog();
  // Data exchange: read fills the state from the controls, write the controls from the state.
  // A read stops at an HTTP port outside 1 to 65535, after telling the user.
  bool update_data(bool read);
  // Erases the client area with the grey gradient; returns 1 (erased).
  virtual int paint_background(QPainter& painter);

  void accept() override;  // "Exit", Enter: the stop sequence, then the dialog ends
  void reject() override;  // Escape: the same

  // handlers, one per control
  void on_search();
  void on_set();
  bool address_probe_running() const { return address_probe_running_; }
  void on_open_web();
  void on_port_scan();
  void on_camera_command(netcfg::CameraCommand command);
  void on_auto_assign();
  void on_import();
  void on_export();
  void on_copy();
  void on_apply();
  void on_select_all();
  void on_adapter_chosen(int index);
  void on_start_update();
  void on_file_box(update::FileSlot slot);
  void on_reset_box();
  void on_reboot_box();
  void on_browse(update::FileSlot slot);
  void on_definition_browse(int definition);

  // "Credentials..." for these cameras (MACs in the store's form); the marks are redrawn after it.
  void edit_credentials(const std::vector<std::string>& macs);
  // The last run's cameras that refused the credentials they were sent (none while a run is on).
  std::vector<std::string> unauthorized_cameras() const;
  // The "Status" column marks the cameras with their own entry in the store.
  void refresh_credential_marks();

  // device list
  void on_row_selected(int row);
  void on_column_clicked(int column);
  void apply_list_change(const app::ListChange& change);

  // from the core through the front end
  void set_controls_enabled(app::ControlGroup group, bool enabled);
  void show_update_wait_dialog();
  // While the job's thread asks the cameras about the image: modal, so the window takes no input
  // but goes on painting.
  void show_validation_wait_dialog();
  void end_validation_wait();
  // The run's cameras as the engine last told them (throttled by the front end).
  void show_update_progress(const RunProgress& progress);
  void set_import_file_name(const std::string& name);
  CWaitDlg* update_wait_dialog() const { return update_wait_; }
  CWaitDlg* validation_wait_dialog() const { return validation_wait_; }

  // Grey level of pixel row y in a client area h rows high; -1 keeps the row above's colour.
  static int background_level(int y, int height);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class DeviceListMenu;
  void build_scroll_area();
  void build_controls();
  void lay_out_controls();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void build_search_group();
  void build_setting_group();
  void build_configuration_group();
  void build_command_groups();
  void build_firmware_group();
  void connect_controls();
  void disable_selection_dependent();
  // "Set" needs a selected camera and no automatic assignment running: both share one buffer
  void enable_set_button();
  // "Set" after the segment was asked off the window's thread: the box, or the change
  void finish_set(const netcfg::SetProbe& probe, const netcfg::SetValues& values,
                  const std::optional<discovery::MacAddress>& holder);
  void on_item_changed(QTableWidgetItem* item);
  void on_selection_changed();
  void fill_row(int row, const std::array<std::string, 9>& cells, bool checked);
  void stop_sequence();
  // While a run is on, closing the window in any way is refused with a box; true when refused.
  bool refuse_close_during_run();
  WaitDialogOptions run_wait_options() const;
  std::optional<std::filesystem::path> choose_archive(const std::filesystem::path& initial, bool for_saving);
  std::optional<config::Login> ask_login();
  std::optional<QString> run_file_dialog(FileDialogRequest& request);
  void repaint_under(QWidget* widget, int extra_bottom = 0);
  void refresh_status_column();

  QWidget* add(QWidget* widget, int id, int left, int top, int width, int height);
  QLabel* add_label(const QString& text, int left, int top, int width, int height, int id = 0);
  QPushButton* add_button(int id, const QString& text, int left, int top, int width, int height);
  QCheckBox* add_check(int id, const QString& text, int left, int top, int width, int height);

  KesmoOptions options_;
  std::unique_ptr<GuiFrontend> frontend_;
  std::unique_ptr<session::Session> session_;
  session::MainState* state_ = nullptr;  // the session's
  CListCtrlStyled* list_ = nullptr;
  QWidget* content_ = nullptr;  // the controls, in a scroll area filling the window
  struct Placed {
    QPointer<QWidget> widget;
    QRect rect;  // at the dialog's own size
  };
  std::vector<Placed> placed_;
  QPointer<CWaitDlg> update_wait_;
  QPointer<CWaitDlg> validation_wait_;
  RunProgress run_progress_;
  std::optional<std::chrono::steady_clock::time_point> flash_wait_seen_;
  QTimer flash_wait_timer_;
  bool initialised_ = false;
  bool stopped_ = false;
  bool applying_list_change_ = false;
  bool set_wanted_ = false;          // the selection asks for "Set"
  bool auto_assign_running_ = false;  // a pass keeps "Set" disabled
  bool address_probe_running_ = false;  // so does Set's own probe
  app::Worker set_probe_worker_;        // asks the segment; joined before the state goes
  DeviceListHealth* list_health_ = nullptr;
  std::unique_ptr<DeviceListStatus> list_status_;
};

}  // namespace brenvik::ui
