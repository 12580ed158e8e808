#pragma once
// Helpers of the fuzz targets: handing libFuzzer's bytes to code that reads files.
#include <QString>
#include <cstddef>
#include <cstdint>

namespace corvalo::fuzz {

// Writes the input to this process's own scratch file (in memory where the system has
// /dev/shm) and returns its path; the file is overwritten by the next input and removed when
// the process ends. suffix is the file's extension with its dot (".wav").
QString write_input(const std::uint8_t* data, std::size_t size, const char* suffix);

}  // namespace corvalo::fuzz
