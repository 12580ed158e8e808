#pragma once
// The program's version, as recorded in project files, compared by the update check and shown
// in titles. Any thread.

namespace corvalo {

inline constexpr const char* APP_VERSION = "3.1.0";
inline constexpr const char* APP_VERSION_SHORT = "v3.1";

}  // namespace corvalo
