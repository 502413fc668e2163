#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <string>

namespace brenvik::camsim {

class EventLoop;

// One service the cameras offer: the discovery responder now; the web server (80), the
// configuration service (21), the TFTP client and the 554 listener are meant to come in the same way.
class Service {
 public:
  virtual ~Service() = default;
  virtual const char* name() const = 0;
  // Opens its sockets and registers them with the loop; an error text, empty on success.
  virtual std::string start(EventLoop& loop) = 0;
  // A camera's address changed; services bound per camera address move their sockets here.
  virtual void camera_moved(std::size_t index, in_addr old_address) {
    (void)index;
    (void)old_address;
  }
  // Before the program ends: close connections, end threads.
  virtual void stop() {}
};

}  // namespace brenvik::camsim
