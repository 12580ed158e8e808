// Project file loading on arbitrary files: every input gives a project or a ProjectError.
#include <cstdint>

#include "fuzz_input.h"
#include "interchange/project_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = corvalo::fuzz::write_input(data, size, ".corvalo");
    try {
        (void)corvalo::load_project(path);
    } catch (const corvalo::ProjectError&) {
    }
    return 0;
}
