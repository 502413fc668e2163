/*
 * Makes port 554 a TcpListeners service whose accept callback logs a "stream_connection" event
 * with the camera index and the peer's address:port, then closes the connection.
 */
#include "camsim/stream_listener.h"

#include <unistd.h>

namespace brenvik::camsim {

StreamListener::StreamListener(CameraSet& cameras, EventLog& log)
    : listeners_(cameras, log, kStreamPort, "stream", [&log](int fd, std::size_t camera, const sockaddr_in& peer) {
        log.write("stream_connection", {{"camera", camera},
                                        {"from", address_text(peer.sin_addr) + ":" + std::to_string(ntohs(peer.sin_port))}});
        ::close(fd);
      }) {}

}  // namespace brenvik::camsim
