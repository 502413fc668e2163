/*
 * Fills the three worker slots: the TFTP server body from its factory, and the session and
 * auto-assign functions.
 */
#include "app/standard_workers.h"

#include "config/session.h"
#include "netcfg/auto_assign.h"
#include "tftp/server_thread.h"

namespace brenvik::app {

WorkerBodies standard_worker_bodies() {
  WorkerBodies bodies;
  bodies.tftp_server = tftp::make_server_body();
  bodies.config_session = config::run_session_worker;
  bodies.auto_assign = netcfg::run_auto_assign_worker;
  return bodies;
}

}  // namespace brenvik::app
