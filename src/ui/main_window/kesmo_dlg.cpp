// CKesmoDlg: construction, data exchange, painting, start-up and the stop sequence.
#include "ui/main_window/kesmo_dlg.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/adapters.h"
#include "session/lifecycle.h"
#include "netcfg/address_check.h"
#include "netcfg/port_probe.h"
#include "ui/dialog_units.h"
#include "ui/control_ids.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/app_icon.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_list_health.h"
#include "ui/main_window/kesmo_list_menu.h"
#include "ui/main_window/kesmo_list_notice.h"
#include "ui/main_window/kesmo_list_status.h"
#include "ui/main_window/update_progress_panel.h"
#include "ui/wait_dlg.h"
#include "update/file_choices.h"
#include "update/file_slots.h"
#include "update/update_job.h"

namespace brenvik::ui {

CKesmoDlg::CKesmoDlg(KesmoOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  frontend_ = std::make_unique<GuiFrontend>(*this);
  session_ = std::make_unique<session::Session>(*frontend_, options_.timing, options_.paths);
  state_ = &session_->state();
  state_->own_credentials = credentials::own_credentials_of(options_.credential_store);
  if (options_.address_probe)
    state_->address_probe = *options_.address_probe;
  else if (options_.start_discovery)
    state_->address_probe = netcfg::segment_probe;
  // on a real segment a Set is confirmed by a connection to the camera, not by a datagram alone
  if (options_.start_discovery) state_->set_handshake = netcfg::connect_handshake;
  setObjectName(dialog_name(kIddMain));
  setWindowTitle(QString::fromLatin1(kMainCaption));
  // a frame that can be resized and maximised: the list grows with it, and a screen smaller than
  // the dialog's own size scrolls the controls rather than hiding them
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setFont(dialog_font());
  build_scroll_area();
  build_controls();
  connect_controls();
  list_health_ = new DeviceListHealth(*this, *list_, options_.list_health_interval_ms,
                                      options_.adapter_subnets_refresh_ms);
  list_status_ = std::make_unique<DeviceListStatus>(*list_, *list_health_);
  list_health_->recomputed = [this] { refresh_status_column(); };
  new DeviceListMenu(*this, *list_);
  new DeviceListNotice(*this, *list_, options_.list_health_interval_ms);
  state_->update.events = frontend_.get();
  flash_wait_timer_.setInterval(1000);
  connect(&flash_wait_timer_, &QTimer::timeout, this, [this] {
    if (!stopped_) show_update_progress(frontend_->run_progress());
  });
}

CKesmoDlg::~CKesmoDlg() {
  // its answer is posted to the front end, which goes with this window
  set_probe_worker_.stop_wait(std::chrono::milliseconds(state_->timing.address_probe_wait_ms + 1000));
  // closed some other way than through a handler: the workers still end before the state goes
  stop_sequence();
  // children go after this object's part is gone: none of their signals may reach it then
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

QWidget* CKesmoDlg::control(int id) const { return findChild<QWidget*>(control_name(id)); }

QWidget* CKesmoDlg::add(QWidget* widget, int id, int left, int top, int width, int height) {
  if (id != 0) widget->setObjectName(control_name(id));
  widget->setGeometry(DialogUnits(font()).rect(left, top, width, height));
  return widget;
}

void CKesmoDlg::build_scroll_area() {
  const QSize size = DialogUnits(font()).size(507, 553);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("controlsScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("controls"));
  content_->setMinimumSize(size);
  scroll->setWidget(content_);
  // the window's gradient shows through, as behind the dialog's own controls
  content_->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  content_->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // the dialog's size where the screen holds it, else the screen's, at the top of the screen so
  // that the caption stays on it
  QSize start = size;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    const QSize room = (available.size() - QSize(16, 48)).expandedTo(QSize(320, 240));  // the frame's share
    if (start.height() > room.height())  // the vertical scroll bar, so that no horizontal one is needed
      start.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (start.width() > room.width() || start.height() > room.height()) {
      start = start.boundedTo(room);
      move(available.left() + std::max(0, (available.width() - start.width() - 16) / 2), available.top());
    }
  }
  resize(start);
}

bool CKesmoDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Resize) lay_out_controls();
  return QDialog::eventFilter(watched, event);
}

void CKesmoDlg::lay_out_controls() {
  // the list and its group take the room beyond the dialog's own size; what lies below them moves down
  const QSize grown = content_->size() - content_->minimumSize();
  const int dx = std::max(grown.width(), 0);
  const int dy = std::max(grown.height(), 0);
  if (placed_.empty())
    for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      placed_.push_back({child, child->geometry()});
  QWidget* search_group = control(1001);
  int list_bottom = 0;
  for (const Placed& placed : placed_)
    if (placed.widget == list_) list_bottom = placed.rect.bottom();
  for (const Placed& placed : placed_) {
    if (!placed.widget) continue;
    if (placed.widget == list_ || placed.widget == search_group)
      placed.widget->setGeometry(placed.rect.adjusted(0, 0, dx, dy));
    else if (placed.rect.top() > list_bottom)
      placed.widget->setGeometry(placed.rect.translated(0, dy));
  }
}

QLabel* CKesmoDlg::add_label(const QString& text, int left, int top, int width, int height, int id) {
  auto* label = new QLabel(text, content_);
  // several labels show camera texts: never markup
  label->setTextFormat(Qt::PlainText);
  add(label, id, left, top, width, height);
  return label;
}

QPushButton* CKesmoDlg::add_button(int id, const QString& text, int left, int top, int width, int height) {
  auto* button = new QPushButton(text, content_);
  // Enter on a focused button runs that button; elsewhere it runs the default command, "Exit"
  button->setAutoDefault(true);
  add(button, id, left, top, width, height);
  return button;
}

QCheckBox* CKesmoDlg::add_check(int id, const QString& text, int left, int top, int width, int height) {
  auto* box = new QCheckBox(text, content_);
  add(box, id, left, top, width, height);
  return box;
}

namespace {
QGroupBox* add_group(QWidget* parent, const QString& title, int id, QRect rect) {
  // a frame behind its controls, as the dialog's group boxes are: the controls are the dialog's own
  auto* group = new QGroupBox(title, parent);
  if (id != 0) group->setObjectName(control_name(id));
  group->setGeometry(rect);
  group->lower();
  return group;
}
}  // namespace

void CKesmoDlg::build_controls() {
  build_search_group();
  build_setting_group();
  build_configuration_group();
  build_command_groups();
  build_firmware_group();
  QPushButton* exit = add_button(kIdOk, QStringLiteral("Exit"), 450, 534, 50, 14);
  // the default command: Enter in an edit field ends the program too
  exit->setDefault(true);
  exit->setAutoDefault(true);
}

void CKesmoDlg::build_search_group() {
  const DialogUnits units(font());
  QGroupBox* group = add_group(content_, QStringLiteral("Search List"), 1001, units.rect(7, 4, 493, 214));
  group->setEnabled(false);
  auto* adapters = new QComboBox(content_);
  adapters->setEditable(true);
  // typed text is only read by the data exchange: Enter adds no adapter and restarts nothing
  adapters->setInsertPolicy(QComboBox::NoInsert);
  add(adapters, 1054, 14, 16, 110, 13);
  add_check(1052, QStringLiteral("Select All"), 132, 17, 60, 10);
  list_ = new CListCtrlStyled(content_);
  add(list_, 1000, 14, 32, 479, 180);
}

void CKesmoDlg::build_setting_group() {
  const DialogUnits units(font());
  add_group(content_, QStringLiteral("Setting"), 1002, units.rect(7, 222, 290, 196));
  add_label(QStringLiteral("MAC:"), 14, 236, 50, 10);
  add_label(QString(), 66, 236, 120, 10, 1014);
  struct AddressRow {
    const char* caption;
    int id;
  };
  const AddressRow rows[] = {{"IP Address:", 1006}, {"Subnet Mask:", 1016}, {"Gate Way:", 1007},
                             {"DNS1:", 1008},       {"DNS2:", 1009}};
  int top = 252;
  for (const AddressRow& row : rows) {
    add_label(QString::fromLatin1(row.caption), 14, top, 50, 10);
    add(new IpAddressCtrl(content_), row.id, 66, top - 2, 100, 13);
    top += 16;
  }
  add_label(QStringLiteral("Http Port:"), 14, top, 50, 10);
  auto* port = new QLineEdit(content_);
  port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
  add(port, 1013, 66, top - 2, 50, 13);
  top += 16;
  add_label(QStringLiteral("Host Name:"), 14, top, 50, 10);
  add(new QLineEdit(content_), 1018, 66, top - 2, 100, 13);
  top += 16;
  add_label(QStringLiteral("Firmware:"), 14, top, 50, 10);
  add_label(QString(), 66, top, 120, 10, 1020);

  add_button(10, QStringLiteral("Port Scan"), 190, 250, 96, 16);
  add_button(3, QStringLiteral("Search"), 190, 272, 96, 16)->setToolTip(QStringLiteral("Search Camera"));
  add_button(4, QStringLiteral("Set"), 190, 294, 96, 16)->setToolTip(QStringLiteral("Set the setting to camera"));
  add_button(5, QStringLiteral("Open WEB"), 190, 316, 96, 16)->setToolTip(QStringLiteral("Open WEB"));
}

void CKesmoDlg::build_configuration_group() {
  const DialogUnits units(font());
  add_group(content_, QStringLiteral("IP Camera Configuration"), 1021, units.rect(303, 222, 197, 70));
  add_label(QStringLiteral("Import File Name:"), 310, 237, 66, 10);
  auto* name = new QLineEdit(content_);
  name->setReadOnly(true);
  add(name, 1025, 378, 235, 114, 13);
  add_button(9, QStringLiteral("Apply"), 310, 258, 42, 16)->setToolTip(QStringLiteral("Apply configuration to camera"));
  add_button(8, QStringLiteral("Copy"), 356, 258, 42, 16)->setToolTip(QStringLiteral("Copy camera configuration"));
  add_button(6, QStringLiteral("Import"), 402, 258, 42, 16)->setToolTip(QStringLiteral("Import Camera configuration"));
  add_button(7, QStringLiteral("Export"), 448, 258, 44, 16)->setToolTip(QStringLiteral("Export Camera configuration"));
}

void CKesmoDlg::build_command_groups() {
  const DialogUnits units(font());
  add_group(content_, QStringLiteral("FactoryDefault"), 0, units.rect(303, 296, 62, 42));
  add_button(1045, QStringLiteral("FactoryDefault"), 307, 312, 54, 16);
  add_group(content_, QStringLiteral("DHCP"), 0, units.rect(368, 296, 132, 42));
  add_button(12, QStringLiteral("Enable DHCP ( v )"), 371, 312, 63, 16);
  add_button(13, QStringLiteral("Disable DHCP ( x )"), 435, 312, 63, 16);
  add_group(content_, QStringLiteral("Auto assign IP"), 0, units.rect(303, 342, 197, 76));
  add_label(QStringLiteral("Device"), 310, 358, 30, 10);
  add(new IpAddressCtrl(content_), 1055, 342, 356, 90, 13);
  add_label(QStringLiteral("Start"), 310, 378, 30, 10);
  add(new IpAddressCtrl(content_), 1056, 342, 376, 90, 13);
  add_button(11, QStringLiteral("Auto asign IP"), 438, 364, 56, 16);
}

void CKesmoDlg::build_firmware_group() {
  const DialogUnits units(font());
  add_group(content_, QStringLiteral("Update Firmware"), 1029, units.rect(7, 422, 493, 108));
  int top = 435;
  for (const update::FileSlotInfo& file : update::kFileSlots) {
    add_check(file.check_id, QString::fromLatin1(file.caption), 14, top, 58, 10);
    add(new QLineEdit(content_), file.edit_id, 74, top - 1, 210, 12);
    add_button(file.browse_id, QStringLiteral("..."), 287, top - 1, 16, 12);
    top += 15;
  }
  control_as<QLineEdit>(update::slot_info(update::FileSlot::Bin).edit_id)->setMaxLength(260);
  add_check(1043, QStringLiteral("Hardware  Reset"), 320, 440, 80, 10);
  add_check(1044, QStringLiteral("Hardware  Reboot"), 320, 456, 80, 10);
  add_button(1030, QStringLiteral("Start"), 320, 484, 60, 18);
}

int CKesmoDlg::background_level(int y, int height) {
  if (height <= 0) return -1;
  const long long k = 64LL * y / height;
  return k <= 60 ? static_cast<int>(120 + 2 * k) : -1;
}

int CKesmoDlg::paint_background(QPainter& painter) {
  const int height = this->height();
  const int width = this->width();
  // 61 pens of grey levels 120 to 240, made for this erase only
  std::vector<QPen> pens;
  pens.reserve(61);
  for (int level = 120; level <= 240; level += 2) pens.emplace_back(QColor(level, level, level), 1);
  const QPen* pen = &pens.front();
  for (int y = 0; y < height; ++y) {
    const int level = background_level(y, height);
    if (level >= 0) pen = &pens[static_cast<std::size_t>((level - 120) / 2)];
    painter.setPen(*pen);
    painter.drawLine(0, y, width - 1, y);
  }
  return 1;
}

void CKesmoDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_background(painter);
}

void CKesmoDlg::repaint_under(QWidget* widget, int extra_bottom) {
  // labels are transparent: the gradient behind the old text must be painted again
  content_->update(widget->geometry().adjusted(0, 0, 0, extra_bottom));
}

bool CKesmoDlg::update_data(bool read) {
  session::MainState& state = *state_;
  update::FirmwareChoices& choices = state.update.choices;
  auto* port = control_as<QLineEdit>(1013);
  struct Check {
    int id;
    std::int32_t* value;
  };
  struct Path {
    int id;
    std::string* value;
  };
  std::vector<Check> checks;
  std::vector<Path> paths;
  for (const update::FileSlotInfo& file : update::kFileSlots) {
    checks.push_back({file.check_id, &update::check_value(choices, file.slot)});
    paths.push_back({file.edit_id, &update::path_of(choices, file.slot)});
  }
  checks.push_back({1043, &choices.hardware_reset});
  checks.push_back({1044, &choices.hardware_reboot});
  auto* adapters = control_as<QComboBox>(1054);
  if (read) {
    const QString text = port->text().trimmed();
    bool number = false;
    const long long value = text.toLongLong(&number);
    if (number && value >= INT32_MIN && value <= INT32_MAX) state.http_port = static_cast<std::int32_t>(value);
    if (!number || value < 1 || value > 65535) {
      app::MessageBoxRequest box;
      box.text = number ? "Enter an integer between 1 and 65535." : "Enter an integer.";
      box.caption = "Brenvik";
      box.icon = app::MessageIcon::Warning;
      frontend_->show_message(box);
      port->setFocus();
      return false;
    }
    for (const Check& check : checks) *check.value = control_as<QCheckBox>(check.id)->isChecked() ? 1 : 0;
    for (const Path& path : paths) *path.value = control_as<QLineEdit>(path.id)->text().toStdString();
    state.selected_adapter = adapters->currentText().toStdString();
    return true;
  }
  port->setText(QString::number(state.http_port));
  for (const Check& check : checks) control_as<QCheckBox>(check.id)->setChecked(*check.value != 0);
  for (const Path& path : paths) control_as<QLineEdit>(path.id)->setText(QString::fromStdString(*path.value));
  const QString adapter = QString::fromStdString(state.selected_adapter);
  const QSignalBlocker blocker(adapters);
  int found = -1;
  for (int index = 0; index < adapters->count() && found < 0; ++index)
    if (adapters->itemText(index).startsWith(adapter, Qt::CaseInsensitive)) found = index;
  if (found >= 0)
    adapters->setCurrentIndex(found);
  else
    adapters->setEditText(adapter);
  return true;
}

void CKesmoDlg::init_dialog() {
  if (initialised_) return;
  initialised_ = true;
  setWindowIcon(app_icon());

  list_->set_extended_style(kLvsExGridLines | kLvsExFullRowSelect | kLvsExFlatScrollBars);
  list_->set_text_background_colour(QColor(217, 245, 245));
  // the column widths are pixels of the original 8-point font: they grow with this font as the dialog units do
  const DialogUnits units(list_->font());
  int column = 0;
  for (const auto& list_column : discovery::list_columns())
    list_->insert_column(column++, QString::fromLatin1(list_column.title), kLvcfmtCenter,
                         units.from_original_pixels(list_column.width));
  list_->insert_column(DeviceListStatus::kColumn, QString::fromLatin1(DeviceListStatus::kTitle), kLvcfmtLeft,
                       units.from_original_pixels(DeviceListStatus::kWidth));

  for (int id : {1006, 1007, 1008, 1009}) {
    auto* address = control_as<IpAddressCtrl>(id);
    address->set_field_range(0, 1, 223);
    for (int field = 1; field < 4; ++field) address->set_field_range(field, 0, 255);
  }
  for (int field = 0; field < 4; ++field) control_as<IpAddressCtrl>(1016)->set_field_range(field, 0, 255);
  control_as<IpAddressCtrl>(1055)->set_address("192.168.0.100");
  control_as<IpAddressCtrl>(1056)->set_address("192.168.0.101");

  disable_selection_dependent();

  session::MainState& state = *state_;
  state.selected_adapter = app::kDefaultAdapter;
  auto* adapters = control_as<QComboBox>(1054);
  {
    const QSignalBlocker blocker(adapters);
    adapters->clear();
    for (const std::string& choice : options_.start_discovery ? app::adapter_choices()
                                                              : std::vector<std::string>{app::kDefaultAdapter})
      adapters->addItem(QString::fromStdString(choice));
  }
  state.http_port = 80;
  update_data(false);
  // after the window is up: a keyring that can't be read says so in a box
  if (credential_store() != nullptr) QTimer::singleShot(0, this, [this] { refresh_credential_marks(); });

  // a value of the settings file that was not taken is told once, or a run takes its default
  // without a word (the command line prints them)
  if (!state.settings.warnings.empty()) {
    std::string text;
    for (const std::string& warning : state.settings.warnings) text += (text.empty() ? "" : "\n") + warning;
    frontend_->show_message(
        {text, "Settings", app::MessageIcon::Warning, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  }

  if (!options_.start_discovery) return;
  session_->start(options_.worker_bodies ? *options_.worker_bodies : session::standard_worker_bodies());
}

void CKesmoDlg::showEvent(QShowEvent* event) {
  init_dialog();
  QDialog::showEvent(event);
}

void CKesmoDlg::stop_sequence() {
  if (stopped_) return;
  stopped_ = true;
  frontend_->begin_stopping();
  session_->stop();
  // the update's wait dialogs watch the state: they go before the state does
  delete update_wait_.data();
  delete validation_wait_.data();
}

bool CKesmoDlg::refuse_close_during_run() {
  // from Start to the end of its Finish: a window gone mid-run would leave cameras holding files
  // they were never restarted for
  if (!state_->update.phase.active()) return false;
  app::MessageBoxRequest box;
  box.text = "Last upgrade firmware is still working!";
  box.caption = "Reject!! Can't close UI";
  box.owner = app::MessageOwner::None;
  frontend_->show_message(box);
  return true;
}

void CKesmoDlg::accept() {
  if (refuse_close_during_run()) return;
  stop_sequence();
  QDialog::accept();
}

void CKesmoDlg::reject() { accept(); }

void CKesmoDlg::closeEvent(QCloseEvent* event) {
  if (refuse_close_during_run()) {
    event->ignore();
    return;
  }
  event->accept();
  reject();
}

void CKesmoDlg::show_update_wait_dialog() {
  if (update_wait_ || stopped_) return;
  // transient for the window: kept above it, and not blocked by the window's own modal run; it
  // blocks nothing, so the window's close refusal and its other commands stay in reach
  auto* dialog = new CWaitDlg(*state_, run_wait_options(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::NonModal);
  // a line per camera uploading at once
  const int cameras = static_cast<int>(update::run_camera_count(state_->update));
  const int rows = std::clamp(std::min(state_->update.parallel, cameras), app::kUpdateParallel.lowest,
                              app::kUpdateParallel.highest);
  dialog->set_detail(new UpdateProgressPanel(rows), UpdateProgressPanel::height_units(rows));
  update_wait_ = dialog;
  show_update_progress(frontend_->run_progress());
  dialog->show();
}

WaitDialogOptions CKesmoDlg::run_wait_options() const {
  WaitDialogOptions options{app::WaitWatcherTiming::from(state_->timing)};
  session::MainState* state = state_;
  options.stop_run = [state] {
    // a shutdown's stop is never turned into the user's, which reports and leaves the flag for Start
    if (!state->update.stop.is_set()) state->update.stop.set(update::UpdateState::kStopByUser);
  };
  return options;
}

void CKesmoDlg::show_validation_wait_dialog() {
  if (validation_wait_ || stopped_) return;
  WaitDialogOptions options{app::WaitWatcherTiming::from(state_->timing)};
  // the job's thread closes it through the front end; until then the run can't be abandoned
  options.watch_flags = false;
  options.stop_refused = true;
  auto* dialog = new CWaitDlg(*state_, options, this);  // above the window, as the run's is
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->set_detail(new UpdateProgressPanel(0), UpdateProgressPanel::height_units(0));
  validation_wait_ = dialog;
  show_update_progress(frontend_->run_progress());
  dialog->show();
}

void CKesmoDlg::end_validation_wait() {
  if (validation_wait_) validation_wait_->finish();
}

void CKesmoDlg::show_update_progress(const RunProgress& progress) {
  run_progress_ = progress;
  int files = 0;
  for (const update::Pass& pass : update::passes_of(state_->update.job_choices)) files += pass.ticked ? 1 : 0;
  run_progress_.files = files;
  // the flash wait counted down from when the window first saw it, once a second while it lasts
  const bool flash_wait = std::any_of(run_progress_.cameras.begin(), run_progress_.cameras.end(),
                                      [](const CameraProgress& c) { return c.state == update::CameraState::FlashWait; });
  const update::UpdateEngine* engine = update::last_run(state_->update);
  if (flash_wait && engine != nullptr) {
    if (!flash_wait_seen_) flash_wait_seen_ = std::chrono::steady_clock::now();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              *flash_wait_seen_);
    run_progress_.flash_wait_left_ms = std::max<long long>(0, engine->plan().timing.flash_wait_ms - waited.count());
    if (!flash_wait_timer_.isActive()) flash_wait_timer_.start();
  } else {
    flash_wait_seen_.reset();
    flash_wait_timer_.stop();
  }
  list_status_->set_run(run_progress_);
  refresh_status_column();
  const int cameras = static_cast<int>(run_progress_.cameras.size());
  if (validation_wait_)
    if (auto* panel = qobject_cast<UpdateProgressPanel*>(validation_wait_->detail()))
      panel->show_validation(run_progress_.validations_begun(), cameras);
  if (update_wait_)
    if (auto* panel = qobject_cast<UpdateProgressPanel*>(update_wait_->detail())) panel->show_run(run_progress_);
}

void CKesmoDlg::refresh_status_column() { list_status_->refresh(state_->update.phase.active()); }

void CKesmoDlg::set_import_file_name(const std::string& name) {
  QWidget* edit = control(1025);
  control_as<QLineEdit>(1025)->setText(QString::fromStdString(name));
  repaint_under(edit);
}

}  // namespace brenvik::ui
