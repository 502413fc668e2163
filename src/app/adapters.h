#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::app {

inline constexpr const char* kDefaultAdapter = "Default";

// The adapter choices: "Default", then each local IPv4 address of an interface that is up, without 127.0.0.1.
std::vector<std::string> adapter_choices();

// The address (network byte order) an adapter choice stands for: 0 (every address) for "Default",
// INADDR_NONE, which binds nowhere, for a text that is no address.
std::uint32_t adapter_address(const std::string& adapter);

}  // namespace brenvik::app
