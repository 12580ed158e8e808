// The media probe's readers of tool output: ffprobe's JSON and FFmpeg's input summary, and the
// lossy UTF-8 decoding in front of both. The first byte picks the reader.
#include <QByteArray>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "engine/media_probe.h"
#include "shared/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool json = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    corvalo::MediaInfo info;
    if (json) {
        try {
            corvalo::_read_ffprobe_json(bytes, info);
        } catch (const std::exception&) {
        }
    } else {
        const QString text = corvalo::decode_utf8_lossy(bytes);
        // Decoding drops what is not UTF-8, so the result encodes back to valid UTF-8 no longer
        // than the input.
        if (text.toUtf8().size() > bytes.size()) std::abort();
        corvalo::_parse_ffmpeg_banner(text, info);
    }
    (void)info.duration();
    (void)info.fps();
    return 0;
}
