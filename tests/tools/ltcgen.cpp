// corvalo_ltcgen: writes a mono 16-bit PCM WAV file of SMPTE linear timecode made by libltc, as
// a test signal for the sample shoots.
//
//   corvalo_ltcgen OUT.wav --start HH:MM:SS:FF [--fps 25] [--rate 48000] --seconds S
//                  [--amplitude DBFS] [--lead-in SAMPLES [--running]]
//
// The file holds exactly round(S * rate) samples. The first whole LTC frame, carrying the start
// timecode, begins at sample LEAD-IN (default 0), and frames follow back to back until the file
// is full (the last one may be cut). The lead-in is digital silence (a recorder that rolls
// before the timecode reaches its input), or with --running the end of the frames before the
// start timecode (a camera that joins a running timecode mid-frame). AMPLITUDE is the peak
// level in dBFS (default -6). Non-drop-frame only: 24, 25 or 30 fps.
#include <ltc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string out_path;
    SMPTETimecode start{};
    int fps = 25;
    int rate = 48000;
    double seconds = 0.0;
    double amplitude_dbfs = -6.0;
    long lead_in = 0;
    bool running = false;  // the lead-in carries the preceding frames instead of silence
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "corvalo_ltcgen: %s\nusage: corvalo_ltcgen OUT.wav --start HH:MM:SS:FF [--fps 25] "
                 "[--rate 48000] --seconds S [--amplitude DBFS] [--lead-in SAMPLES [--running]]\n",
                 why.c_str());
    std::exit(1);
}

double parse_number(const std::string& text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) {
        usage(std::string("bad ") + what + ": " + text);
    }
    return value;
}

SMPTETimecode parse_timecode(const std::string& text, int fps) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u:%u%c", &h, &m, &s, &f, &tail) != 4 || h > 23 ||
        m > 59 || s > 59 || f >= static_cast<unsigned>(fps)) {
        usage("bad timecode: " + text);
    }
    SMPTETimecode tc{};
    std::strcpy(tc.timezone, "+0000");
    tc.years = 0;
    tc.months = 1;
    tc.days = 1;
    tc.hours = static_cast<unsigned char>(h);
    tc.mins = static_cast<unsigned char>(m);
    tc.secs = static_cast<unsigned char>(s);
    tc.frame = static_cast<unsigned char>(f);
    return tc;
}

Options parse_options(int argc, char** argv) {
    Options o;
    std::string start_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--start") {
            start_text = value();
        } else if (arg == "--fps") {
            o.fps = static_cast<int>(parse_number(value(), "fps"));
        } else if (arg == "--rate") {
            o.rate = static_cast<int>(parse_number(value(), "rate"));
        } else if (arg == "--seconds") {
            o.seconds = parse_number(value(), "seconds");
        } else if (arg == "--amplitude") {
            o.amplitude_dbfs = parse_number(value(), "amplitude");
        } else if (arg == "--lead-in") {
            o.lead_in = static_cast<long>(parse_number(value(), "lead-in"));
        } else if (arg == "--running") {
            o.running = true;
        } else if (!arg.empty() && arg[0] == '-') {
            usage("unknown option " + arg);
        } else if (o.out_path.empty()) {
            o.out_path = arg;
        } else {
            usage("more than one output file");
        }
    }
    if (o.out_path.empty()) usage("no output file");
    if (start_text.empty()) usage("no --start");
    if (o.fps != 24 && o.fps != 25 && o.fps != 30) usage("fps must be 24, 25 or 30");
    if (o.rate < 8000 || o.rate > 192000) usage("rate out of range");
    if (o.seconds <= 0.0) usage("--seconds must be positive");
    if (o.amplitude_dbfs > 0.0 || o.amplitude_dbfs < -60.0) usage("amplitude must be -60..0 dBFS");
    if (o.lead_in < 0) usage("lead-in must not be negative");
    o.start = parse_timecode(start_text, o.fps);
    return o;
}

LTC_TV_STANDARD standard_for(int fps) {
    switch (fps) {
        case 24:
            return LTC_TV_FILM_24;
        case 25:
            return LTC_TV_625_50;
        default:
            return LTC_TV_525_60;
    }
}

// The encoder runs at full scale (unsigned 8-bit, 1..255 around 128) and the level is applied
// while widening to 16 bits, so a quiet signal keeps its resolution.
class FrameSource {
  public:
    explicit FrameSource(const Options& o)
        : encoder_(ltc_encoder_create(o.rate, o.fps, standard_for(o.fps), 0)),
          gain_(std::pow(10.0, o.amplitude_dbfs / 20.0) * 32767.0 / 127.0) {
        if (encoder_ == nullptr) throw std::runtime_error("ltc_encoder_create failed");
        ltc_encoder_set_volume(encoder_, 0.0);
        SMPTETimecode tc = o.start;
        ltc_encoder_set_timecode(encoder_, &tc);
    }
    ~FrameSource() { ltc_encoder_free(encoder_); }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    void step_back(long frames) {
        for (long k = 0; k < frames; ++k) ltc_encoder_dec_timecode(encoder_);
    }

    // Appends the samples of the current frame and moves on to the next timecode.
    void append_frame(std::vector<int16_t>& out) {
        ltc_encoder_encode_frame(encoder_);
        ltcsnd_sample_t* buffer = nullptr;
        const int count = ltc_encoder_get_bufferptr(encoder_, &buffer, 1);
        for (int k = 0; k < count; ++k) {
            out.push_back(static_cast<int16_t>(std::lround((buffer[k] - 128.0) * gain_)));
        }
        ltc_encoder_inc_timecode(encoder_);
    }

  private:
    LTCEncoder* encoder_;
    double gain_;
};

std::vector<int16_t> render_ltc(const Options& o) {
    const auto total = static_cast<size_t>(std::llround(o.seconds * o.rate));
    const auto lead_in = static_cast<size_t>(o.lead_in);
    FrameSource source(o);
    std::vector<int16_t> samples;
    samples.reserve(total + 2 * static_cast<size_t>(o.rate));
    if (o.running && lead_in > 0) {
        // Encode whole frames from far enough before the start, then drop what lies before the
        // lead-in: the start frame then begins exactly at sample LEAD-IN.
        const long frames_before = static_cast<long>(lead_in * o.fps / o.rate) + 1;
        source.step_back(frames_before);
        for (long k = 0; k < frames_before; ++k) source.append_frame(samples);
        if (samples.size() < lead_in) throw std::runtime_error("lead-in longer than expected");
        samples.erase(samples.begin(), samples.end() - static_cast<long>(lead_in));
    } else {
        samples.assign(lead_in, 0);
    }
    while (samples.size() < total) source.append_frame(samples);
    samples.resize(total);
    return samples;
}

void put_u32(std::ofstream& out, uint32_t v) {
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char((v >> 24) & 0xff)};
    out.write(bytes, 4);
}

void put_u16(std::ofstream& out, uint16_t v) {
    const char bytes[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
    out.write(bytes, 2);
}

// Canonical 44-byte header: RIFF, "fmt " (PCM, mono, 16 bits), "data".
void write_wav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, static_cast<uint32_t>(rate));
    put_u32(out, static_cast<uint32_t>(rate) * 2);
    put_u16(out, 2);   // block align
    put_u16(out, 16);  // bits per sample
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
    if (!out) throw std::runtime_error("write failed: " + path);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    try {
        write_wav(options.out_path, options.rate, render_ltc(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvalo_ltcgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
