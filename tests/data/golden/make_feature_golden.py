#!/usr/bin/python3
"""Reference onset sequences, environment classes and band-passed signals, computed with
numpy/scipy, for the engine's feature tests. Deterministic; run with Debian's python3:
    /usr/bin/python3 tests/data/golden/make_feature_golden.py
"""
import json
import os

import numpy as np
from scipy import signal

RATE = 16000
BANDS = [("band_100_300", 100, 300), ("band_300_700", 300, 700), ("band_700_1500", 700, 1500),
         ("band_1500_3000", 1500, 3000), ("band_3000_5500", 3000, min(5500, RATE / 2 - 50)),
         ("band_5500_7600", 5500, min(7600, RATE / 2 - 50))]


def onsets(x, weights=None, env=None):
    x = np.asarray(x, dtype=np.float64)
    if len(x) < RATE // 4:
        return np.zeros(0, dtype=np.float32)
    hop = RATE // 100
    f, _, z = signal.stft(x, fs=RATE, window="hann", nperseg=512, noverlap=512 - hop, detrend=False,
                          return_onesided=True, boundary="zeros", padded=True)
    mag = np.abs(z)
    total = np.zeros(mag.shape[1])
    for name, lo, hi in BANDS:
        if not (0 < lo < hi < RATE / 2):
            continue
        sel = (f >= lo) & (f < hi)
        if not sel.any():
            continue
        e = mag[sel].mean(axis=0)
        m = e.max()
        v = np.log1p(20 * e / m) if m > 1e-6 else np.zeros_like(e)
        flux = np.concatenate([[0.0], np.maximum(0.0, np.diff(v))])
        if flux.std() > 1e-4:
            flux = (flux - flux.mean()) / flux.std()
        w = float((weights or {}).get(name, 1.0))
        if env == "wind" and name == "band_100_300":
            w *= 0.3
        if env == "reverb" and name in ("band_100_300", "band_300_700"):
            w *= 0.8
        total += w * flux
    if len(total) > 100:
        valid = np.convolve(total, np.ones(100) / 100, mode="valid")
        idx = np.clip(np.arange(len(total)) - 49, 0, len(valid) - 1)
        total = total - valid[idx]
    total = (total - total.mean()) / total.std() if total.std() > 1e-4 else total - total.mean()
    return total.astype(np.float32)


def environment(x):
    x = np.asarray(x, dtype=np.float64)
    if len(x) < RATE // 2:
        return "clean"
    seg = x[:10 * RATE]
    n = len(seg)
    mags = np.abs(np.fft.rfft(seg * np.hanning(n)))
    freqs = np.arange(len(mags)) * RATE / n
    p = mags ** 2
    if p[freqs < 160].sum() / (p.sum() + 1e-10) > 0.35:
        return "wind"
    e = np.abs(seg)
    if e.std() > 1e-4 and n > 2 * int(0.2 * RATE):
        d = e - e.mean()
        c0 = (d * d).sum() + 1e-10
        lags = range(int(0.05 * RATE), int(0.2 * RATE), max(1, int(0.02 * RATE)))
        if np.mean([(d[:-lag] * d[lag:]).sum() / c0 for lag in lags]) > 0.38:
            return "reverb"
    if mags.max() / (np.median(mags) + 1e-6) < 15:
        return "noisy"
    return "clean"


def bursts(seconds, seed):
    """Noise bursts and tone blips at random times: a signal with clear onsets."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    x = 0.001 * rng.standard_normal(n)
    t = np.arange(n) / RATE
    for start in rng.uniform(0, seconds - 0.3, int(seconds * 3)):
        i = int(start * RATE)
        length = int(rng.uniform(0.05, 0.25) * RATE)
        env = np.exp(-np.arange(length) / (0.04 * RATE))
        freq = rng.uniform(150, 6000)
        x[i:i + length] += rng.uniform(0.05, 0.5) * env * np.sin(2 * np.pi * freq * t[:length])
        x[i:i + length] += 0.1 * env * rng.standard_normal(length)
    return x.astype(np.float32)


def quantised(x):
    """The signal as the engine reads it from a 16-bit WAV (so both sides see the same input)."""
    return (np.round(np.clip(x, -1, 32767 / 32768) * 32768) / 32768).astype(np.float32)


def main():
    out = os.path.dirname(os.path.abspath(__file__))
    rng = np.random.default_rng(7)
    speechlike = bursts(2.5, 1)
    t = np.arange(RATE) / RATE
    cases = {
        "bursts": {"signal": speechlike},
        "bursts_wind": {"signal": speechlike, "env": "wind", "stored_as": "bursts"},
        "bursts_reverb": {"signal": speechlike, "env": "reverb", "stored_as": "bursts"},
        "bursts_weighted": {"signal": speechlike, "weights": {"band_700_1500": 2.5, "band_100_300": 0.0},
                            "stored_as": "bursts"},
        "short_tail": {"signal": bursts(0.3, 2)},
        "silence": {"signal": np.zeros(RATE // 2)},
    }
    signals = {}

    def keep(name, x):
        """Stores x as raw 16-bit samples in features_<name>.s16 and returns what the engine reads."""
        q = quantised(x)
        (q * 32768).astype("<i2").tofile(os.path.join(out, "features_%s.s16" % name))
        signals[name] = q
        return name

    onset_cases = []
    for name, c in cases.items():
        sig = "onsets_" + c.get("stored_as", name)
        if sig not in signals:
            keep(sig, c["signal"])
        onset_cases.append({"name": name, "signal": sig, "weights": c.get("weights"), "env": c.get("env"),
                            "onsets": onsets(signals[sig], c.get("weights"), c.get("env")).tolist()})
    env_signals = {
        "rumble": (0.5 * np.sin(2 * np.pi * 60 * t) + 0.01 * rng.standard_normal(len(t))).astype(np.float32),
        "white": (0.1 * rng.standard_normal(len(t))).astype(np.float32),
        "bursts": bursts(1.0, 3),
        "tone": (0.3 * np.sin(2 * np.pi * 1000 * t)).astype(np.float32),
    }
    env_cases = []
    for k, v in env_signals.items():
        sig = keep("env_" + k, v)
        env_cases.append({"name": k, "signal": sig, "env": environment(signals[sig])})
    b, a = signal.butter(4, [200 / 8000, 5000 / 8000], btype="band")
    sig = keep("bandpass", bursts(0.5, 4))
    bp = {"signal": sig, "low": 200.0, "high": 5000.0,
          "filtered": signal.filtfilt(b, a, signals[sig].astype(np.float64), padtype="odd", padlen=27).tolist()}
    with open(os.path.join(out, "features.json"), "w") as fh:
        json.dump({"onsets": onset_cases, "environment": env_cases, "bandpass": bp}, fh)


if __name__ == "__main__":
    main()
