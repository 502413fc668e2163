#pragma once
#include <netinet/in.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/socket.h"

namespace brenvik::tftp {

// The port-69 helper the programs use: <folder of the running program>/../libexec/brenvik/
// brenvik-tftp-bind, so the installed programs find the installed helper and a build tree its own.
// Only that file may hold cap_net_bind_service; a copy elsewhere has no right to give.
std::filesystem::path default_bind_helper();

// Runs the helper with these arguments and takes the socket it hands over. Invalid socket, with the
// reason in error, when it could not be started, refused or failed.
net::Socket run_bind_helper(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                            std::string& error);

// A UDP socket bound to address, port 69, from the helper.
net::Socket bind_port_69_through_helper(const std::filesystem::path& helper, in_addr address, std::string& error);

}  // namespace brenvik::tftp
