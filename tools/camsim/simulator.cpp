/*
 * Runs the simulator from set-up to stop. It opens the log, resolves the interface index, raises
 * the descriptor limit and prepares the interface. It then puts the camera and plain-host
 * addresses on the interface through NetlinkAddresses and starts four services on one EventLoop.
 * Finally it writes the ready file and runs the loop until a stop signal. Every failure after
 * NetlinkAddresses::open calls restore() before returning 1, so a failed start leaves the
 * interface's addresses as found.
 */
#include "camsim/simulator.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "camsim/camera_set.h"
#include "camsim/config_service.h"
#include "camsim/discovery_responder.h"
#include "camsim/event_log.h"
#include "camsim/event_loop.h"
#include "camsim/interface_addresses.h"
#include "camsim/service.h"
#include "camsim/store.h"
#include "camsim/stream_listener.h"
#include "camsim/web_server.h"

namespace brenvik::camsim {

namespace {

// Reports a failure both on stderr and as a "failed" log event, and returns 1 for use as the exit
// status.
int fail(EventLog& log, const std::string& error) {
  std::cerr << "brenvik-camsim: " << error << '\n';
  log.write("failed", {{"error", error}});
  return 1;
}

nlohmann::ordered_json address_list(const std::vector<in_addr>& addresses) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const in_addr address : addresses) list.push_back(address_text(address));
  return list;
}

// Every camera address holds listeners on 21, 80 and 554 and libmicrohttpd's epoll and signal
// descriptors: a few hundred cameras pass the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  // Raises the soft limit to the hard limit, and only when the soft limit is lower.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int run_simulator(const SimulatorOptions& options) {
  EventLog log;
  // The log is opened first so that every later failure can be logged. A failure to open the log
  // itself goes to stderr only.
  if (!options.log_path.empty()) {
    if (auto error = log.open(options.log_path); !error.empty()) {
      std::cerr << "brenvik-camsim: " << error << '\n';
      return 1;
    }
  }
  const int interface_index = static_cast<int>(::if_nametoindex(options.interface_name.c_str()));
  // if_nametoindex returns 0 for a name that does not exist.
  if (interface_index == 0) return fail(log, "no interface " + options.interface_name);

  raise_descriptor_limit();
  ::signal(SIGPIPE, SIG_IGN);  // connection services must see EPIPE, not die of it
  EventLoop loop;
  if (auto error = loop.catch_stop_signals(); !error.empty()) return fail(log, error);

  // Runs before any address is added, since the interface settings must be in place before
  // addresses come and go.
  if (auto error = prepare_interface(options.interface_name); !error.empty()) return fail(log, error);
  std::string error;
  auto addresses = NetlinkAddresses::open(interface_index, error);
  if (!addresses) return fail(log, error);

  CameraSet cameras(options.cameras, *addresses);
  auto added = cameras.ensure_addresses();
  if (!added.error.empty()) {
    addresses->restore();
    return fail(log, added.error);
  }
  const auto plain = addresses->ensure(options.plain_hosts);
  if (!plain.error.empty()) {
    addresses->restore();
    return fail(log, plain.error);
  }
  // Merges the plain hosts' addresses into the list, which is used only for the "start" event.
  added.addresses.insert(added.addresses.end(), plain.addresses.begin(), plain.addresses.end());

  std::vector<std::unique_ptr<Service>> services;
  const Store store(options.store_dir);
  services.push_back(std::make_unique<DiscoveryResponder>(cameras, log, interface_index));
  services.push_back(
      std::make_unique<WebServer>(cameras, log, store, WebOptions{options.store_raw, options.restart_time}));
  services.push_back(std::make_unique<ConfigService>(cameras, log, store, options.tftp));
  services.push_back(std::make_unique<StreamListener>(cameras, log));
  for (auto& service : services) {
    if (auto service_error = service->start(loop); !service_error.empty()) {
      addresses->restore();
      return fail(log, std::string(service->name()) + ": " + service_error);
    }
  }
  // Connected only after every service has started. The lambda holds services by reference, and
  // services stays alive until after the loop returns.
  cameras.on_moved = [&services](std::size_t index, in_addr old_address) {
    for (auto& service : services) service->camera_moved(index, old_address);
  };

  log.write("start", {{"iface", options.interface_name},
                      {"ifindex", interface_index},
                      {"cameras", cameras.size()},
                      {"addresses_added", address_list(added.addresses)}});
  // The ready file is created last, so its existence means the sockets and addresses are ready. It
  // stays empty and is closed at once.
  if (!options.ready_file.empty()) {
    const int fd = ::open(options.ready_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      addresses->restore();
      return fail(log, "can't create ready file " + options.ready_file + ": " + std::strerror(errno));
    }
    ::close(fd);
  }

  // run returns the stop signal, or 0 when none. The services are stopped and destroyed before
  // restore() takes the added addresses off.
  const int stop_signal = loop.run();
  for (auto& service : services) service->stop();
  services.clear();
  const std::string restore_error = addresses->restore();
  nlohmann::ordered_json fields = {
      {"signal", stop_signal ? std::string("SIG") + sigabbrev_np(stop_signal) : std::string("none")}};
  // A failed restore is only logged, and the exit status stays 0.
  if (!restore_error.empty()) fields["restore_error"] = restore_error;
  log.write("stop", std::move(fields));
  return 0;
}

}  // namespace brenvik::camsim
