#pragma once
// The Windows API headers as every Windows-only file of this folder includes them: no min/max
// macros, no rarely used parts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
