// The bulk kernels: each enciphers or deciphers whole 8-byte blocks with a
// prepared key, by its own technique, and all of them give the same bytes.
// One dispatch point picks the fastest the processor and the operating system
// support, once per process; the buffer path calls only ActiveKernel().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/blowfish.h"

namespace qor::blowfish_kernels {

// Runs `blocks` whole blocks (two little-endian halves each) from `input` to
// `output`. `output` may equal `input` but may not otherwise overlap it.
using BlockFunction = void (*)(const BlowfishPreparedKey& key, const std::uint8_t* input,
                               std::uint8_t* output, std::size_t blocks) noexcept;

struct Kernel {
  const char* name;
  BlockFunction encrypt;
  BlockFunction decrypt;
};

// Plain C++, on every processor; the vector kernels hand it their leftovers.
extern const Kernel kPortable;

// 64 blocks at a time as byte planes, the S-boxes looked up with AVX-512 VBMI
// byte permutes. Built only where the compiler can target those instructions
// per function (GCC or Clang on x86-64); running it still needs a processor
// with avx512f, avx512bw and avx512vbmi and an operating system that saves
// the zmm and mask registers.
#if defined(__x86_64__) && defined(__GNUC__)
#define QOR_HAVE_KERNEL_AVX512_VBMI 1
extern const Kernel kAvx512Vbmi;
#endif

// Every kernel this processor and operating system can run, fastest first;
// the portable kernel is always last.
std::span<const Kernel* const> SupportedKernels() noexcept;

// The kernel the buffer path uses: the first of SupportedKernels(), unless a
// test has chosen another.
const Kernel& ActiveKernel() noexcept;

// Test seam: makes `kernel` (one of SupportedKernels()) the active one; null
// goes back to the automatic choice.
void UseKernelForTesting(const Kernel* kernel) noexcept;

}  // namespace qor::blowfish_kernels
