// The system message beep.
#include "shared/win/windows_api.h"
#include "shared/win_platform.h"

namespace corvalo::win {

void message_beep(bool success) { MessageBeep(success ? MB_OK : MB_ICONHAND); }

}  // namespace corvalo::win
