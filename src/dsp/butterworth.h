#pragma once
// Butterworth band-pass design and zero-phase (forward-backward) filtering. Stateless; any
// thread.
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace corvalo::dsp {

// One transfer function b(z) / a(z), coefficients highest power first (a[0] == 1).
struct TransferFunction {
    std::vector<double> b;
    std::vector<double> a;
};

// Digital Butterworth band-pass of the given order: analogue low-pass prototype (2 * order
// poles after the band transform), bilinear transform with pre-warped edges. Edges are
// normalised to Nyquist (0 < low < high < 1). Returns 2 * order + 1 coefficients each, equal
// to scipy.signal.butter(order, [low, high], btype="band").
TransferFunction butter_bandpass(int order, double low, double high);

// Steady-state initial conditions of the direct form II transposed filter for a unit step
// (scipy.signal.lfilter_zi): max(len(a), len(b)) - 1 values.
std::vector<double> lfilter_zi(const TransferFunction& tf);

// Zero-phase filtering as scipy.signal.filtfilt(b, a, x, padtype="odd", padlen=padlen):
// odd extension of padlen samples at both ends, forward pass with zi * first sample, backward
// pass with zi * last sample, extensions cut off. Empty optional when x.size() <= padlen.
std::optional<std::vector<float>> filtfilt(const TransferFunction& tf, std::span<const float> x,
                                           std::size_t padlen);
// filtfilt of two signals at once, each result the same as filtfilt of it alone: the two
// recursions are independent and run side by side, so the pair costs little more than one.
std::array<std::optional<std::vector<float>>, 2> filtfilt(const TransferFunction& tf,
                                                          std::span<const float> x1,
                                                          std::span<const float> x2,
                                                          std::size_t padlen);

}  // namespace corvalo::dsp
