#include "dsp/fft.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "dsp/fftw_backend.h"

namespace corvalo::dsp {
namespace detail {
namespace {

enum class PlanKind {
    forward_double,
    inverse_double,
    forward_single,
    forward_single_estimated,
    inverse_single_estimated
};

// Every plan is made by estimate, never by timing: a measured plan depends on how busy the machine
// is while planning, and another plan may round differently, so two runs on the same files could
// differ in the last digits of a result.
unsigned planner_flags(PlanKind) { return FFTW_ESTIMATE; }

int as_fftw_size(std::size_t n) {
    if (n == 0 || n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("FFT size out of range");
    return static_cast<int>(n);
}

// Plans live as long as the process. The cache is never destroyed, so that a transform run
// from another static destructor at exit still finds its plan, and leak checkers still see
// the plans as reachable. Its lock guards the map only: looking up a plan never waits for
// another size being planned.
struct PlanCache {
    std::mutex mutex;
    std::map<std::pair<std::size_t, PlanKind>, void*> plans;
};

PlanCache& plan_cache() {
    static PlanCache* const cache = new PlanCache;
    return *cache;
}

// FFTW's planner is not thread-safe: every plan is made and destroyed under this lock.
std::mutex& planner_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Planning runs on scratch arrays because FFTW_MEASURE overwrites them.
void* make_plan(std::size_t n, PlanKind kind) {
    const int size = as_fftw_size(n);
    const unsigned flags = planner_flags(kind);
    void* plan = nullptr;
    switch (kind) {
        case PlanKind::forward_double: {
            AlignedBuffer<double> in(n);
            AlignedBuffer<std::complex<double>> out(n / 2 + 1);
            plan = fftw_plan_dft_r2c_1d(size, in.data(),
                                        reinterpret_cast<fftw_complex*>(out.data()), flags);
            break;
        }
        case PlanKind::inverse_double: {
            AlignedBuffer<std::complex<double>> in(n / 2 + 1);
            AlignedBuffer<double> out(n);
            plan = fftw_plan_dft_c2r_1d(size, reinterpret_cast<fftw_complex*>(in.data()),
                                        out.data(), flags);
            break;
        }
        case PlanKind::forward_single:
        case PlanKind::forward_single_estimated: {
            AlignedBuffer<float> in(n);
            AlignedBuffer<std::complex<float>> out(n / 2 + 1);
            plan = fftwf_plan_dft_r2c_1d(size, in.data(),
                                         reinterpret_cast<fftwf_complex*>(out.data()), flags);
            break;
        }
        case PlanKind::inverse_single_estimated: {
            AlignedBuffer<std::complex<float>> in(n / 2 + 1);
            AlignedBuffer<float> out(n);
            plan = fftwf_plan_dft_c2r_1d(size, reinterpret_cast<fftwf_complex*>(in.data()),
                                         out.data(), flags);
            break;
        }
    }
    if (plan == nullptr) throw std::runtime_error("FFTW could not make a plan");
    return plan;
}

void* cached_plan(std::size_t n, PlanKind kind) {
    PlanCache& cache = plan_cache();
    const auto find = [&]() -> void* {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.plans.find({n, kind});
        return it == cache.plans.end() ? nullptr : it->second;
    };
    if (void* plan = find()) return plan;
    std::lock_guard planning(planner_mutex());
    if (void* plan = find()) return plan;  // made by another thread meanwhile
    void* plan = make_plan(n, kind);
    std::lock_guard lock(cache.mutex);
    cache.plans.emplace(std::make_pair(n, kind), plan);
    return plan;
}

}  // namespace

fftw_plan forward_plan(std::size_t n) {
    return static_cast<fftw_plan>(cached_plan(n, PlanKind::forward_double));
}
fftw_plan inverse_plan(std::size_t n) {
    return static_cast<fftw_plan>(cached_plan(n, PlanKind::inverse_double));
}
fftwf_plan forward_plan_single(std::size_t n) {
    return static_cast<fftwf_plan>(cached_plan(n, PlanKind::forward_single));
}
fftwf_plan estimated_forward_plan_single(std::size_t n) {
    return static_cast<fftwf_plan>(cached_plan(n, PlanKind::forward_single_estimated));
}
fftwf_plan estimated_inverse_plan_single(std::size_t n) {
    return static_cast<fftwf_plan>(cached_plan(n, PlanKind::inverse_single_estimated));
}

}  // namespace detail

namespace {

template <class Real>
std::vector<std::complex<double>> forward(std::span<const Real> x, std::size_t n) {
    if (n < x.size()) throw std::invalid_argument("rfft: n is smaller than the input");
    if (n == 0) return {};
    detail::AlignedBuffer<double> in(n);
    std::copy(x.begin(), x.end(), in.data());
    detail::AlignedBuffer<std::complex<double>> out(n / 2 + 1);
    fftw_execute_dft_r2c(detail::forward_plan(n), in.data(),
                         reinterpret_cast<fftw_complex*>(out.data()));
    return {out.data(), out.data() + out.size()};
}

// rfft(x, x.size()) through a plan made for this one transform and destroyed after it: for a
// size that follows one signal's own length (a clip's), which a later transform is unlikely to
// have. Kept, each such plan would hold about a megabyte for the rest of the process, one per
// clip of a shoot. Made by estimate on buffers of a cached plan's alignment, so it computes what
// a cached plan of the size would, bit for bit.
std::vector<std::complex<double>> rfft_once(std::span<const double> x) {
    const std::size_t n = x.size();
    if (n == 0) return {};
    const int size = detail::as_fftw_size(n);
    detail::AlignedBuffer<double> in(n);
    detail::AlignedBuffer<std::complex<double>> out(n / 2 + 1);
    fftw_plan plan = nullptr;
    {
        std::lock_guard planning(detail::planner_mutex());
        plan = fftw_plan_dft_r2c_1d(size, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                    detail::planner_flags(detail::PlanKind::forward_double));
    }
    if (plan == nullptr) throw std::runtime_error("FFTW could not make a plan");
    std::copy(x.begin(), x.end(), in.data());
    fftw_execute(plan);
    {
        std::lock_guard planning(detail::planner_mutex());
        fftw_destroy_plan(plan);
    }
    return {out.data(), out.data() + out.size()};
}

// Whether n has no prime factor above 7.
bool is_fast_fft_size(std::size_t n) {
    if (n == 0) return false;
    for (const std::size_t p : {2, 3, 5, 7}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

}  // namespace

std::size_t fast_fft_size(std::size_t n) {
    if (n <= 1) return 1;
    constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / 8;
    if (n > kLimit) throw std::invalid_argument("fast_fft_size: size too large");
    // Start from the power of two, then try every odd part 3^b 5^c 7^d below it, each completed
    // by the smallest power of two that reaches n.
    std::size_t best = 1;
    while (best < n) best *= 2;
    for (std::size_t p7 = 1; p7 < best; p7 *= 7) {
        for (std::size_t p5 = p7; p5 < best; p5 *= 5) {
            for (std::size_t p3 = p5; p3 < best; p3 *= 3) {
                std::size_t candidate = p3;
                while (candidate < n) candidate *= 2;
                best = std::min(best, candidate);
            }
        }
    }
    return best;
}

std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n) {
    return forward(x, n);
}

std::vector<std::complex<double>> rfft(std::span<const float> x, std::size_t n) {
    return forward(x, n);
}

std::vector<double> irfft(std::span<const std::complex<double>> bins, std::size_t n) {
    if (n == 0) return {};
    if (bins.size() != n / 2 + 1) throw std::invalid_argument("irfft: need n / 2 + 1 bins");
    // c2r overwrites its input, so it runs on a copy.
    detail::AlignedBuffer<std::complex<double>> in(bins.size());
    std::copy(bins.begin(), bins.end(), in.data());
    detail::AlignedBuffer<double> out(n);
    fftw_execute_dft_c2r(detail::inverse_plan(n), reinterpret_cast<fftw_complex*>(in.data()),
                         out.data());
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> result(n);
    std::transform(out.data(), out.data() + n, result.begin(),
                   [scale](double v) { return v * scale; });
    return result;
}

std::vector<double> rfft_magnitudes(std::span<const double> x) {
    const auto bins = is_fast_fft_size(x.size()) ? rfft(x, x.size()) : rfft_once(x);
    std::vector<double> magnitudes(bins.size());
    std::transform(bins.begin(), bins.end(), magnitudes.begin(),
                   [](std::complex<double> c) { return std::abs(c); });
    return magnitudes;
}

}  // namespace corvalo::dsp
