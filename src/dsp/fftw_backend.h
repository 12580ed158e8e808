#pragma once
// Internal to corvalo_dsp: the FFTW plan cache and aligned buffers shared by fft.cpp,
// correlate.cpp and stft.cpp. Not part of the library's interface (it names FFTW types).
//
// Thread rules: the planner is not thread-safe, so every plan is made under one global lock
// and kept for the life of the process, keyed by (size, kind). Executing a cached plan with the
// new-array functions (fftw_execute_dft_r2c, ...) from any number of threads is safe, provided
// the arrays are allocated with AlignedBuffer (the same SIMD alignment as the arrays the plan was
// made on) and are used the same way (out of place).
#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace corvalo::dsp::detail {

// A fixed-size array from fftw_malloc (SIMD-aligned), zero-filled on construction.
template <class T>
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t n) : size_(n) {
        if (n == 0) return;
        data_ = static_cast<T*>(fftw_malloc(n * sizeof(T)));
        if (data_ == nullptr) throw std::bad_alloc();
        std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~AlignedBuffer() {
        if (data_ != nullptr) fftw_free(data_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Out-of-place plans of n points (n >= 1): real -> n / 2 + 1 complex bins and back (the
// inverse is unscaled and overwrites its input, as FFTW's c2r does).
fftw_plan forward_plan(std::size_t n);
fftw_plan inverse_plan(std::size_t n);
fftwf_plan forward_plan_single(std::size_t n);
// Single precision, planned by estimate (sizes that follow the signals, planned once each).
fftwf_plan estimated_forward_plan_single(std::size_t n);
fftwf_plan estimated_inverse_plan_single(std::size_t n);

}  // namespace corvalo::dsp::detail
