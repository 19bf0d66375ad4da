// The port file of --port-file: the port the service listens on, for
// scripts and tests that let the system pick it (MemberPortNo=0).
#pragma once
#include <cstdint>
#include <filesystem>

namespace vexa {

// Writes "port\n" whole (temporary file, rename), so a reader never sees
// half a number. False if it cannot be written.
bool writePortFile(const std::filesystem::path &file, uint16_t port);

}  // namespace vexa
