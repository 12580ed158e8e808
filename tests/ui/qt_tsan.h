#pragma once
// Included once by each window test executable that runs threads.
#if defined(__SANITIZE_THREAD__)
// Qt, GLib, PortAudio and the sound libraries below it are not built with ThreadSanitizer: their
// own locks and atomics (Qt Test's watchdog thread, the event dispatcher, queued events,
// PulseAudio's and ALSA's threads) are invisible to it. Only reports whose access is made from
// inside those libraries are dropped; accesses from our code are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libportaudio.so.2\n"
           "called_from_lib:libasound.so.2\n"
           "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulsecommon-16.1.so\n"
           "called_from_lib:libjack.so.0\n";
}
#endif
