#pragma once
// The program's version, as recorded in project files, compared by the update check and shown
// in titles. Any thread.

namespace corvalo {

// Both come from the project's version in the top CMakeLists.txt (src/shared/CMakeLists.txt).
inline constexpr const char* APP_VERSION = CORVALO_VERSION;
inline constexpr const char* APP_VERSION_SHORT = CORVALO_VERSION_SHORT;

}  // namespace corvalo
