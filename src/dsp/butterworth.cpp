#include "dsp/butterworth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvalo::dsp {
namespace {

using Complex = std::complex<double>;

// Complex division by Smith's method, the way numpy divides, so the designed coefficients
// follow scipy's rounding closely.
Complex divide(Complex n, Complex d) {
    const double dr = d.real(), di = d.imag();
    if (std::abs(dr) >= std::abs(di)) {
        const double ratio = di / dr;
        const double scale = 1.0 / (dr + di * ratio);
        return {(n.real() + n.imag() * ratio) * scale, (n.imag() - n.real() * ratio) * scale};
    }
    const double ratio = dr / di;
    const double scale = 1.0 / (di + dr * ratio);
    return {(n.real() * ratio + n.imag()) * scale, (n.imag() * ratio - n.real()) * scale};
}

// Poles of the analogue Butterworth low-pass prototype with cut-off 1 rad/s.
std::vector<Complex> prototype_poles(int order) {
    std::vector<Complex> poles;
    for (int m = -order + 1; m < order; m += 2) {
        const double angle = std::numbers::pi * m / (2.0 * order);
        poles.push_back(-Complex(std::cos(angle), std::sin(angle)));
    }
    return poles;
}

// Low-pass to band-pass: every prototype pole splits into two around the centre wo.
std::vector<Complex> bandpass_poles(const std::vector<Complex>& prototype, double wo, double bw) {
    std::vector<Complex> upper, lower;
    for (const Complex& p : prototype) {
        const Complex scaled = p * bw / 2.0;
        const Complex root = std::sqrt(scaled * scaled - wo * wo);
        upper.push_back(scaled + root);
        lower.push_back(scaled - root);
    }
    upper.insert(upper.end(), lower.begin(), lower.end());
    return upper;
}

// Coefficients of prod (z - root), highest power first.
std::vector<Complex> polynomial(const std::vector<Complex>& roots) {
    std::vector<Complex> c{1.0};
    for (const Complex& root : roots) {
        std::vector<Complex> next(c.size() + 1);
        next[0] = c[0];
        for (std::size_t j = 1; j < c.size(); ++j) next[j] = c[j] - root * c[j - 1];
        next[c.size()] = -root * c.back();
        c = std::move(next);
    }
    return c;
}

std::vector<double> real_parts(const std::vector<Complex>& c) {
    std::vector<double> r(c.size());
    std::transform(c.begin(), c.end(), r.begin(), [](Complex v) { return v.real(); });
    return r;
}

// Neumaier's compensated sum: exact to about one rounding even under heavy cancellation.
double compensated_sum(const std::vector<double>& values) {
    double sum = 0.0, compensation = 0.0;
    for (double v : values) {
        const double t = sum + v;
        compensation += std::abs(sum) >= std::abs(v) ? (sum - t) + v : (v - t) + sum;
        sum = t;
    }
    return sum + compensation;
}

// b and a padded to one length n and divided by a[0], as lfilter uses them.
void normalised_coefficients(const TransferFunction& tf, std::vector<double>& b,
                             std::vector<double>& a) {
    if (tf.a.empty() || tf.b.empty() || tf.a[0] == 0.0)
        throw std::invalid_argument("transfer function needs b and a with a[0] != 0");
    const std::size_t n = std::max(tf.a.size(), tf.b.size());
    b.assign(n, 0.0);
    a.assign(n, 0.0);
    for (std::size_t i = 0; i < tf.b.size(); ++i) b[i] = tf.b[i] / tf.a[0];
    for (std::size_t i = 0; i < tf.a.size(); ++i) a[i] = tf.a[i] / tf.a[0];
}

// One pass of the direct form II transposed filter over data[0], data[stride], ... (count
// samples; stride -1 runs backwards), in place, with scipy's lfilter arithmetic:
//   y = z[0] + b[0] * x;  z[i] = z[i + 1] + x * b[i + 1] - y * a[i + 1];  z[last] = x * b[n] - y *
//   a[n].
// The coefficient count is a template argument so the states stay in registers. With SSE2 the
// states are updated two at a time; every lane does the same operations in the same order as
// the scalar form, so the results are identical.
#if defined(__SSE2__)
template <std::size_t N>
void filter_fixed(const double* b, const double* a, const double* zi_scaled, double* data,
                  std::ptrdiff_t count, std::ptrdiff_t stride) {
    constexpr std::size_t kStates = N - 1;
    constexpr std::size_t kPairs = (kStates + 1) / 2;
    // State pair p holds z[2p], z[2p + 1]; coefficient pair p holds b[2p + 1], b[2p + 2]
    // (likewise a). A missing last state and its coefficients are zeros and stay zero.
    alignas(16) double padded_b[2 * kPairs] = {}, padded_a[2 * kPairs] = {},
                                    padded_z[2 * kPairs] = {};
    for (std::size_t i = 0; i < kStates; ++i) {
        padded_b[i] = b[i + 1];
        padded_a[i] = a[i + 1];
        padded_z[i] = zi_scaled[i];
    }
    __m128d bv[kPairs], av[kPairs], z[kPairs];
    for (std::size_t p = 0; p < kPairs; ++p) {
        bv[p] = _mm_load_pd(padded_b + 2 * p);
        av[p] = _mm_load_pd(padded_a + 2 * p);
        z[p] = _mm_load_pd(padded_z + 2 * p);
    }
    const double b0 = b[0];
    const __m128d zero = _mm_setzero_pd();
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        double& sample = data[k * stride];
        const double x = sample;
        const double y = _mm_cvtsd_f64(z[0]) + b0 * x;
        const __m128d xv = _mm_set1_pd(x), yv = _mm_set1_pd(y);
        for (std::size_t p = 0; p < kPairs; ++p) {
            // (z[2p + 1], z[2p + 2]): the states each of this pair's new states starts from.
            const __m128d following = _mm_shuffle_pd(z[p], p + 1 < kPairs ? z[p + 1] : zero, 1);
            z[p] = _mm_sub_pd(_mm_add_pd(following, _mm_mul_pd(xv, bv[p])), _mm_mul_pd(yv, av[p]));
        }
        sample = y;
    }
}
#else
template <std::size_t N>
void filter_fixed(const double* b_in, const double* a_in, const double* zi_scaled, double* data,
                  std::ptrdiff_t count, std::ptrdiff_t stride) {
    std::array<double, N> b{}, a{};
    std::array<double, N> z{};  // z[N - 1] stays 0, so the inner update needs no special case
    std::copy(b_in, b_in + N, b.begin());
    std::copy(a_in, a_in + N, a.begin());
    std::copy(zi_scaled, zi_scaled + (N - 1), z.begin());
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        double& sample = data[k * stride];
        const double x = sample;
        const double y = z[0] + b[0] * x;
        for (std::size_t i = 0; i + 1 < N; ++i) z[i] = z[i + 1] + x * b[i + 1] - y * a[i + 1];
        sample = y;
    }
}
#endif

#if defined(__SSE2__)
// Two signals through one filter side by side, lane 0 the first and lane 1 the second: each lane
// does the scalar form's operations in the same order, so each signal's results are those of
// filtering it alone, while the two recursions (each waiting on its own last output) overlap.
// z1, z2: the N - 1 states of each, in and out.
template <std::size_t N>
void filter_two_fixed(const double* b, const double* a, double* z1, double* z2, double* d1,
                      double* d2, std::ptrdiff_t count, std::ptrdiff_t stride) {
    constexpr std::size_t kStates = N - 1;
    __m128d bv[kStates], av[kStates], z[kStates];
    for (std::size_t i = 0; i < kStates; ++i) {
        bv[i] = _mm_set1_pd(b[i + 1]);
        av[i] = _mm_set1_pd(a[i + 1]);
        z[i] = _mm_set_pd(z2[i], z1[i]);
    }
    const __m128d b0 = _mm_set1_pd(b[0]);
    const __m128d zero = _mm_setzero_pd();
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        double& first = d1[k * stride];
        double& second = d2[k * stride];
        const __m128d x = _mm_set_pd(second, first);
        const __m128d y = _mm_add_pd(z[0], _mm_mul_pd(b0, x));
        for (std::size_t i = 0; i < kStates; ++i) {
            const __m128d following = i + 1 < kStates ? z[i + 1] : zero;
            z[i] = _mm_sub_pd(_mm_add_pd(following, _mm_mul_pd(x, bv[i])), _mm_mul_pd(y, av[i]));
        }
        first = _mm_cvtsd_f64(y);
        second = _mm_cvtsd_f64(_mm_unpackhi_pd(y, y));
    }
    for (std::size_t i = 0; i < kStates; ++i) {
        z1[i] = _mm_cvtsd_f64(z[i]);
        z2[i] = _mm_cvtsd_f64(_mm_unpackhi_pd(z[i], z[i]));
    }
}

// Whether filter_two covers a filter of n coefficients.
bool filters_two(std::size_t n) { return n == 3 || n == 5 || n == 9; }

void filter_two(const std::vector<double>& b, const std::vector<double>& a, std::vector<double>& z1,
                std::vector<double>& z2, double* d1, double* d2, std::ptrdiff_t count,
                std::ptrdiff_t stride) {
    const auto run = [&](auto kernel) {
        kernel(b.data(), a.data(), z1.data(), z2.data(), d1, d2, count, stride);
    };
    switch (b.size()) {
        case 3:
            return run(filter_two_fixed<3>);
        case 5:
            return run(filter_two_fixed<5>);
        default:
            return run(filter_two_fixed<9>);
    }
}
#else
bool filters_two(std::size_t) { return false; }
void filter_two(const std::vector<double>&, const std::vector<double>&, std::vector<double>&,
                std::vector<double>&, double*, double*, std::ptrdiff_t, std::ptrdiff_t) {}
#endif

void filter_any(const std::vector<double>& b, const std::vector<double>& a,
                const std::vector<double>& zi_scaled, double* data, std::ptrdiff_t count,
                std::ptrdiff_t stride) {
    const std::size_t n = b.size();
    std::vector<double> z(n, 0.0);
    std::copy(zi_scaled.begin(), zi_scaled.end(), z.begin());
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        double& sample = data[k * stride];
        const double x = sample;
        const double y = z[0] + b[0] * x;
        for (std::size_t i = 0; i + 1 < n; ++i) z[i] = z[i + 1] + x * b[i + 1] - y * a[i + 1];
        sample = y;
    }
}

void filter_pass(const std::vector<double>& b, const std::vector<double>& a,
                 const std::vector<double>& zi_scaled, double* data, std::ptrdiff_t count,
                 std::ptrdiff_t stride) {
    switch (b.size()) {
        case 3:
            return filter_fixed<3>(b.data(), a.data(), zi_scaled.data(), data, count, stride);
        case 5:
            return filter_fixed<5>(b.data(), a.data(), zi_scaled.data(), data, count, stride);
        case 9:
            return filter_fixed<9>(b.data(), a.data(), zi_scaled.data(), data, count, stride);
        default:
            return filter_any(b, a, zi_scaled, data, count, stride);
    }
}

std::vector<double> scaled(const std::vector<double>& v, double factor) {
    std::vector<double> r(v.size());
    std::transform(v.begin(), v.end(), r.begin(), [factor](double x) { return x * factor; });
    return r;
}

}  // namespace

TransferFunction butter_bandpass(int order, double low, double high) {
    if (order < 1 || !(low > 0.0) || !(low < high) || !(high < 1.0))
        throw std::invalid_argument("butter_bandpass: need order >= 1 and 0 < low < high < 1");

    // Pre-warped edges for the bilinear transform at fs = 2 (Nyquist 1).
    const double fs2 = 4.0;
    const double w1 = fs2 * std::tan(std::numbers::pi * low / 2.0);
    const double w2 = fs2 * std::tan(std::numbers::pi * high / 2.0);
    const double bw = w2 - w1;
    const double wo = std::sqrt(w1 * w2);

    // Analogue band-pass: 2 * order poles, order zeros at 0, order zeros at infinity.
    const std::vector<Complex> analog_poles = bandpass_poles(prototype_poles(order), wo, bw);
    const double analog_gain = std::pow(bw, order);

    // Bilinear transform: zeros at 0 go to z = 1, zeros at infinity to z = -1.
    std::vector<Complex> digital_poles;
    Complex pole_product = 1.0;
    for (const Complex& p : analog_poles) {
        digital_poles.push_back(divide(fs2 + p, fs2 - p));
        pole_product *= fs2 - p;
    }
    const Complex zero_product = std::pow(fs2, order);
    const double gain = analog_gain * divide(zero_product, pole_product).real();

    std::vector<Complex> digital_zeros(static_cast<std::size_t>(order), 1.0);
    digital_zeros.resize(2 * static_cast<std::size_t>(order), -1.0);

    TransferFunction tf;
    tf.b = scaled(real_parts(polynomial(digital_zeros)), gain);
    tf.a = real_parts(polynomial(digital_poles));
    return tf;
}

std::vector<double> lfilter_zi(const TransferFunction& tf) {
    std::vector<double> b, a;
    normalised_coefficients(tf, b, a);
    const std::size_t n = b.size();
    if (n < 2) return {};
    // In the steady state of a unit step the output is the DC gain g = sum(b) / sum(a), and
    // each state satisfies z[i] = b[i + 1] - a[i + 1] * g + z[i + 1] (z[n - 1] = 0). This is
    // the solution scipy finds with a linear solve, but without its conditioning: for a narrow
    // band the sums cancel almost completely (sum(a) ~ 1e-10), so they are summed compensated.
    const double sum_b = compensated_sum(b);
    const double sum_a = compensated_sum(a);
    if (sum_a == 0.0) throw std::invalid_argument("lfilter_zi: filter has a pole at z = 1");
    const double g = sum_b / sum_a;
    std::vector<double> zi(n - 1);
    double next = 0.0;
    for (std::size_t i = n - 1; i-- > 0;) {
        zi[i] = b[i + 1] - a[i + 1] * g + next;
        next = zi[i];
    }
    return zi;
}

namespace {

// The odd extension: 2 * x[0] - x[padlen .. 1] before, 2 * x[last] - x[last - 1 ..] after. The
// buffer is written in full before it is read, so it is not zero-filled first.
std::unique_ptr<double[]> odd_extension(std::span<const float> x, std::size_t padlen) {
    const std::size_t size = x.size();
    std::unique_ptr<double[]> ext(new double[size + 2 * padlen]);
    const double first = x.front(), last = x.back();
    for (std::size_t j = 0; j < padlen; ++j) {
        ext[j] = 2.0 * first - static_cast<double>(x[padlen - j]);
        ext[padlen + size + j] = 2.0 * last - static_cast<double>(x[size - 2 - j]);
    }
    std::copy(x.begin(), x.end(), ext.get() + padlen);
    return ext;
}

std::vector<float> cut_extension(const double* ext, std::size_t size, std::size_t padlen) {
    return std::vector<float>(ext + padlen, ext + padlen + size);
}

}  // namespace

std::optional<std::vector<float>> filtfilt(const TransferFunction& tf, std::span<const float> x,
                                           std::size_t padlen) {
    if (x.size() <= padlen) return std::nullopt;
    std::vector<double> b, a;
    normalised_coefficients(tf, b, a);
    const std::vector<double> zi = lfilter_zi(tf);
    const std::size_t total = x.size() + 2 * padlen;
    const std::unique_ptr<double[]> ext = odd_extension(x, padlen);
    const auto count = static_cast<std::ptrdiff_t>(total);
    filter_pass(b, a, scaled(zi, ext[0]), ext.get(), count, 1);
    filter_pass(b, a, scaled(zi, ext[total - 1]), ext.get() + count - 1, count, -1);
    return cut_extension(ext.get(), x.size(), padlen);
}

std::array<std::optional<std::vector<float>>, 2> filtfilt(const TransferFunction& tf,
                                                          std::span<const float> x1,
                                                          std::span<const float> x2,
                                                          std::size_t padlen) {
    if (x1.size() <= padlen || x2.size() <= padlen ||
        !filters_two(std::max(tf.a.size(), tf.b.size())))
        return {filtfilt(tf, x1, padlen), filtfilt(tf, x2, padlen)};
    std::vector<double> b, a;
    normalised_coefficients(tf, b, a);
    const std::vector<double> zi = lfilter_zi(tf);
    const std::array<std::size_t, 2> total{x1.size() + 2 * padlen, x2.size() + 2 * padlen};
    const std::array<std::unique_ptr<double[]>, 2> ext{odd_extension(x1, padlen),
                                                       odd_extension(x2, padlen)};
    // Side by side over the shorter length, then the longer one on alone from its states.
    const std::size_t both = std::min(total[0], total[1]);
    const std::size_t longer = total[1] > total[0] ? 1 : 0;
    const auto pass = [&](std::ptrdiff_t stride) {
        const auto start = [&](std::size_t i) {
            return stride > 0 ? ext[i].get() : ext[i].get() + total[i] - 1;
        };
        std::array<std::vector<double>, 2> z{scaled(zi, *start(0)), scaled(zi, *start(1))};
        filter_two(b, a, z[0], z[1], start(0), start(1), static_cast<std::ptrdiff_t>(both), stride);
        if (total[longer] > both)
            filter_pass(b, a, z[longer], start(longer) + static_cast<std::ptrdiff_t>(both) * stride,
                        static_cast<std::ptrdiff_t>(total[longer] - both), stride);
    };
    pass(1);
    pass(-1);
    return {cut_extension(ext[0].get(), x1.size(), padlen),
            cut_extension(ext[1].get(), x2.size(), padlen)};
}

}  // namespace corvalo::dsp
