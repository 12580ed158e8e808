#!/usr/bin/python3
"""Writes the golden vectors of the DSP tests (tests/dsp) from numpy and scipy.

Run with the system Python that has scipy:  /usr/bin/python3 tests/data/golden/make_golden.py
Deterministic: fixed seeds, so a re-run reproduces the committed files unless numpy or scipy
change their results.

Inputs the C++ functions take as float are stored as float32 values (written as the doubles they
are), and the expected results are computed from them in float64. Long test signals are not
stored: both sides generate them with `generated_signal` (integer LCG and exact double
arithmetic, so C++ and Python produce the same float32 samples bit for bit).
"""
import json
import os
from fractions import Fraction

import numpy as np
import scipy
import scipy.signal as signal

HERE = os.path.dirname(os.path.abspath(__file__))
MASK64 = (1 << 64) - 1


def generated_signal(seed, n):
    """Noise under a slowly stepping envelope plus a triangle wave of period 37 samples.

    Mirrored by generated_signal() in tests/dsp/golden.h; keep the two identical.
    """
    state = seed & MASK64
    out = np.empty(n, dtype=np.float32)
    for i in range(n):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK64
        noise = ((state >> 40) & 0xFFFFFF) / 16777216.0 * 2.0 - 1.0
        envelope = ((i // 2000) % 3) / 2.0
        triangle = abs((i % 37) - 18) / 18.0 - 0.5
        out[i] = np.float32((0.2 + envelope) * 0.3 * noise + 0.6 * triangle)
    return out


def floats(values, digits=None):
    """A list of plain floats; `digits` rounds to that many significant digits (to keep long
    expected outputs small where the C++ side delivers float32 anyway)."""
    values = np.asarray(values, dtype=np.float64).ravel()
    if digits is None:
        return [float(v) for v in values]
    return [float(f"{v:.{digits}g}") for v in values]


def write(name, content):
    content = {"generator": "make_golden.py", "numpy": np.__version__, "scipy": scipy.__version__,
               **content}
    path = os.path.join(HERE, name)
    with open(path, "w") as f:
        json.dump(content, f, separators=(",", ":"))
        f.write("\n")
    print(f"{name}: {os.path.getsize(path)} bytes")


def random_float32(rng, n, scale=1.0):
    return (rng.standard_normal(n) * scale).astype(np.float32)


def make_fft(rng):
    cases = []
    for n in [1, 2, 3, 7, 8, 15, 16, 100, 255]:
        x = rng.standard_normal(n)
        cases.append({"x": floats(x), "magnitudes": floats(np.abs(np.fft.rfft(x)))})
    write("fft.json", {"rfft_magnitudes": cases})


def make_correlate(rng):
    cases = []
    for ns, nk in [(1, 1), (1, 4), (4, 1), (2, 3), (7, 3), (3, 7), (16, 16), (100, 17), (17, 100),
                   (257, 256), (500, 301), (64, 513)]:
        s = random_float32(rng, ns)
        k = random_float32(rng, nk)
        full = signal.correlate(s.astype(np.float64), k.astype(np.float64), mode="full",
                                method="direct")
        cases.append({"signal": floats(s), "kernel": floats(k), "expected": floats(full)})
    write("correlate.json", {"cases": cases})


def exact_lfilter_zi(b, a):
    """The steady-state states of the given (rounded) coefficients in exact rational arithmetic:
    z[i] = b[i+1] - a[i+1] * g + z[i+1] with g = sum(b) / sum(a). scipy's linear solve loses up to
    1e-4 relative on narrow bands, where sum(a) is about 1e-10."""
    b = [Fraction(v) for v in b]
    a = [Fraction(v) for v in a]
    gain = sum(b) / sum(a)
    zi, following = [Fraction(0)] * (len(a) - 1), Fraction(0)
    for i in reversed(range(len(a) - 1)):
        zi[i] = b[i + 1] - a[i + 1] * gain + following
        following = zi[i]
    return [float(v) for v in zi]


def make_butter():
    filters = []
    for low_hz, high_hz in [(200, 5000), (280, 5000), (240, 5000), (150, 4000), (100, 300)]:
        low, high = low_hz / 8000, high_hz / 8000
        b, a = signal.butter(4, [low, high], btype="band")
        filters.append({"order": 4, "low": low, "high": high, "b": floats(b), "a": floats(a),
                        "zi": floats(signal.lfilter_zi(b, a)),
                        "zi_exact": exact_lfilter_zi(b, a)})
    runs = []
    for filter_index, seed, n, padlen in [(0, 11, 28, 27), (0, 12, 300, 27), (0, 13, 1500, 27),
                                          (4, 14, 300, 27), (4, 15, 1500, 27), (3, 16, 200, 0),
                                          (1, 17, 200, 10)]:
        f = filters[filter_index]
        x = generated_signal(seed, n).astype(np.float64)
        y = signal.filtfilt(f["b"], f["a"], x, padtype="odd", padlen=padlen)
        runs.append({"filter": filter_index, "seed": seed, "n": n, "padlen": padlen,
                     "expected": floats(y, digits=12)})
    write("butter.json", {"filters": filters, "filtfilt": runs})


def stft_magnitudes(x, nperseg=512, step=160):
    _, _, z = signal.stft(x.astype(np.float64), fs=16000, window="hann", nperseg=nperseg,
                          noverlap=nperseg - step, detrend=False, return_onesided=True,
                          boundary="zeros", padded=True)
    return np.abs(z)  # bins x frames


def make_stft():
    counts = []
    for segment, step, lengths in [(512, 160, [512, 513, 1000, 3999, 4000, 4001, 5920, 5921,
                                               16000, 16001]),
                                   (64, 16, [64, 65, 100, 1000])]:
        for n in lengths:
            frames = stft_magnitudes(np.zeros(n, dtype=np.float32), segment, step).shape[1]
            counts.append({"segment": segment, "step": step, "n": n, "frames": int(frames)})

    short_seed, short_n = 21, 1300
    short = stft_magnitudes(generated_signal(short_seed, short_n))
    magnitudes = {"seed": short_seed, "n": short_n, "frames": int(short.shape[1]),
                  "bins": int(short.shape[0]), "frames_by_bins": floats(short.T, digits=10)}

    # The onset bands at 16000 Hz: bins j with low <= j * 31.25 < high.
    long_seed, long_n = 22, 16000
    spectrum = stft_magnitudes(generated_signal(long_seed, long_n))
    frequencies = np.arange(spectrum.shape[0]) * 16000 / 512
    bands = []
    for low, high in [(100, 300), (300, 700), (700, 1500), (1500, 3000), (3000, 5500),
                      (5500, 7600)]:
        bins = np.nonzero((frequencies >= low) & (frequencies < high))[0]
        bands.append({"first": int(bins[0]), "last": int(bins[-1]) + 1,
                      "means": floats(spectrum[bins].mean(axis=0), digits=10)})
    band_means = {"seed": long_seed, "n": long_n, "bands": bands}
    write("stft.json", {"frame_counts": counts, "magnitudes": magnitudes,
                        "band_means": band_means})


def make_stats(rng):
    ps = [0.0, 100.0, 50.0, 25.0, 75.0, 12.5, 33.3, 66.66666, 99.9, 0.1, 5.0, 95.0]
    sets = [[3.5], [2.0, -1.0], list(rng.standard_normal(10)),
            list(np.round(rng.standard_normal(101) * 4.0) / 4.0),  # many equal values
            list(rng.exponential(3.0, 1000))]
    percentiles = [{"values": floats(v), "ps": ps, "expected": floats(np.percentile(v, ps))}
                   for v in sets]
    moments = []
    for offset, scale, n in [(0.0, 1.0, 1), (0.0, 1.0, 1000), (1000.0, 0.01, 1000)]:
        x = (offset + rng.standard_normal(n) * scale).astype(np.float32)
        x64 = x.astype(np.float64)
        moments.append({"x": floats(x), "mean": float(np.mean(x64)), "std": float(np.std(x64))})
    write("stats.json", {"percentiles": percentiles, "mean_std": moments})


def main():
    rng = np.random.default_rng(20240611)
    make_fft(rng)
    make_correlate(rng)
    make_butter()
    make_stft()
    make_stats(rng)


if __name__ == "__main__":
    main()
