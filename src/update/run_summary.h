#pragma once
#include <filesystem>
#include <string>

namespace brenvik::update {

class UpdateEngine;

// One camera's result text without the "IP: ..." and "upload failed, " around it ("Encounter
// network error"); empty for success.
std::string result_text_of(std::int32_t code);

// {"event":"summary","cameras":[...]} for the run in report order: each camera's address, MAC,
// result code and text, per-file result and its first and last request times (Unix ms). With a
// report path, it is named under "report".
// Restarted cameras of a verifying run carry "verification" {"outcome", "before", "after"}; with a
// journal path, it is named under "journal".
std::string run_summary_json(const UpdateEngine& engine, const std::filesystem::path& report = {},
                             const std::filesystem::path& journal = {});

}  // namespace brenvik::update
