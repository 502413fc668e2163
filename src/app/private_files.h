#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace brenvik::app {

// Why a settings file or folder must not be read: it belongs to another user (root counts as ours),
// or others may write it (its group counts as others). Empty when it can be trusted or does not exist.
std::optional<std::string> untrusted_reason(const std::filesystem::path& path);

// True when users other than the owner may read the file.
bool readable_by_others(const std::filesystem::path& file);

// The folder, created with mode 0700 when missing (parents as needed). Empty, with the reason, when
// it exists but is not a folder of ours that only we may use.
std::optional<std::filesystem::path> private_directory(const std::filesystem::path& path, std::string& why);

// $HOME, else the home folder of the password database; empty when neither is known.
std::filesystem::path home_directory();

}  // namespace brenvik::app

namespace brenvik::app {

// Called first thing at start-up: a crash writes no core dump (it would hold the passwords), and
// other processes of this user can't attach to read them.
void keep_secrets_out_of_core_dumps();

}  // namespace brenvik::app
