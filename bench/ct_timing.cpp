// Timing leakage through the entry points, measured the dudect way (Reparaz,
// Balasch, Verbauwhede, "Dude, is my code constant time?", 2017): two
// classes of inputs, class 0 fixed and class 1 random, measured interleaved
// in random order; the measurements cropped at a range of percentiles, and
// Welch's t-test between the classes for each crop. |t| below 4.5 reads as
// no leak found; above it the time depends on the class.
//
//   taskset -c 1 build/dev/bench/qor_ct_timing [--measurements N] [--test keys|16|4096]
//
// The three tests (each N measurements, default 1,000,000):
//   keys  sCRYPT_InitialisePrivateKey with a key of 56 bytes that the module
//         holds nowhere else, so every call prepares a schedule: class 0 the
//         same bytes every time, class 1 random ones (never zero). The module
//         shares a schedule between sessions with equal keys
//         (src/session/prepared_key.cpp), so before each measured call the
//         session goes back to the empty key, untimed, and the last hold of
//         the previous key is let go: the measured call always prepares.
//   16    sCRYPT_EncryptData of 16 bytes under a fixed key: class 0 one
//         fixed pattern (not zeros, whose lighter load on the processor can
//         differ in time for reasons other than the code),
//         class 1 random data.
//   4096  the same with 4 KiB.
// Every input is made before the measurements of its batch; the output
// buffers are freed after them, untimed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "cipher/blowfish_kernels.h"
#include "qor_enc1.h"

namespace {

// The time stamp counter where there is one: finer than the clock and
// cheap. rdtscp waits for the measured call's instructions to finish, and
// the lfence after it keeps later ones from starting early.
inline std::uint64_t Now() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned aux = 0;
  const std::uint64_t t = __rdtscp(&aux);
  asm volatile("lfence" ::: "memory");  // in a 32-bit build's baseline too, which has no SSE2 target
  return t;
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

constexpr const char* kUnit =
#if defined(__x86_64__) || defined(__i386__)
    "cycles of the time stamp counter";
#else
    "ns";
#endif

// Welch's t-test, accumulated online (Welford) for both classes.
class WelchT {
 public:
  void Add(int cls, double x) {
    Class& c = m_classes[cls];
    ++c.n;
    const double delta = x - c.mean;
    c.mean += delta / c.n;
    c.m2 += delta * (x - c.mean);
  }
  double T() const {
    const Class& a = m_classes[0];
    const Class& b = m_classes[1];
    if (a.n < 2 || b.n < 2) return 0;
    const double va = a.m2 / (a.n - 1), vb = b.m2 / (b.n - 1);
    const double se = std::sqrt(va / a.n + vb / b.n);
    return se > 0 ? (a.mean - b.mean) / se : 0;
  }
  double Count() const { return m_classes[0].n + m_classes[1].n; }
  double Mean(int cls) const { return m_classes[cls].mean; }

 private:
  struct Class {
    double n = 0, mean = 0, m2 = 0;
  };
  Class m_classes[2];
};

// What one test needs: make the inputs of a batch, then measure one call.
struct Test {
  const char* name;
  std::size_t inputBytes;  // per measurement, to size the batches
  void (*prepare)(std::vector<std::uint8_t>& inputs, const std::vector<std::uint8_t>& classes, std::mt19937_64& rng);
  std::uint64_t (*measure)(const std::uint8_t* input);
};

std::int32_t g_handle = 0;

// Keys: 56 bytes and a terminator each.
constexpr std::size_t kKeyBytes = 56;
constexpr std::uint8_t kFixedKeyByte = 0x5A;

void PrepareKeys(std::vector<std::uint8_t>& inputs, const std::vector<std::uint8_t>& classes, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> nonZero(1, 255);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    std::uint8_t* key = &inputs[i * (kKeyBytes + 1)];
    for (std::size_t k = 0; k < kKeyBytes; ++k) {
      key[k] = classes[i] == 0 ? static_cast<std::uint8_t>(kFixedKeyByte + k) : static_cast<std::uint8_t>(nonZero(rng));
    }
    key[kKeyBytes] = 0;
  }
}

std::uint64_t MeasureKey(const std::uint8_t* key) {
  // Untimed: the session lets go of the last key, which no one else holds,
  // so the key below is new to the module and is prepared in the call.
  if (sCRYPT_InitialisePrivateKey(g_handle, "") == 0) std::abort();
  const std::uint64_t start = Now();
  const std::int32_t ok = sCRYPT_InitialisePrivateKey(g_handle, reinterpret_cast<const char*>(key));
  const std::uint64_t end = Now();
  if (ok == 0) std::abort();
  return end - start;
}

template <std::size_t Bytes>
void PrepareData(std::vector<std::uint8_t>& inputs, const std::vector<std::uint8_t>& classes, std::mt19937_64& rng) {
  for (std::size_t i = 0; i < classes.size(); ++i) {
    std::uint8_t* data = &inputs[i * Bytes];
    if (classes[i] == 0) {
      for (std::size_t k = 0; k < Bytes; ++k) data[k] = static_cast<std::uint8_t>(0xA5 ^ (k * 29));
    } else {
      for (std::size_t k = 0; k < Bytes; k += 8) {
        const std::uint64_t word = rng();
        std::memcpy(data + k, &word, std::min<std::size_t>(8, Bytes - k));
      }
    }
  }
}

template <std::size_t Bytes>
std::uint64_t MeasureEncrypt(const std::uint8_t* data) {
  std::uint8_t* out = nullptr;
  std::int32_t outLength = 0;
  const std::uint64_t start = Now();
  const std::int32_t ok = sCRYPT_EncryptData(g_handle, data, static_cast<std::int32_t>(Bytes), &out, &outLength);
  const std::uint64_t end = Now();
  if (ok == 0 || sCRYPT_FreeBuffer(g_handle, out) == 0) std::abort();
  return end - start;
}

const Test kTests[] = {
    {"keys", kKeyBytes + 1, PrepareKeys, MeasureKey},
    {"16", 16, PrepareData<16>, MeasureEncrypt<16>},
    {"4096", 4096, PrepareData<4096>, MeasureEncrypt<4096>},
};

std::string ProcessorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

// The crops dudect uses: measurements above the p-th percentile dropped, for
// p = 1 - 0.5^(10 (k + 1) / 100), k = 0..99 (from about 7% to nearly all).
std::vector<double> Thresholds(std::vector<std::uint64_t> all) {
  std::sort(all.begin(), all.end());
  std::vector<double> thresholds;
  for (int k = 0; k < 100; ++k) {
    const double p = 1 - std::pow(0.5, 10.0 * (k + 1) / 100);
    thresholds.push_back(static_cast<double>(all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]));
  }
  return thresholds;
}

int Run(const Test& test, std::size_t measurements, std::mt19937_64& rng) {
  // Batches of at most 8 MiB of inputs, all made before the batch's first
  // measurement; a warm-up batch first, whose measurements are dropped.
  const std::size_t batch = std::max<std::size_t>(1000, std::min<std::size_t>(100000, (8u << 20) / test.inputBytes));
  std::vector<std::uint8_t> inputs(batch * test.inputBytes);
  std::vector<std::uint8_t> classes(batch);
  std::vector<std::uint8_t> allClasses;
  std::vector<std::uint64_t> times;
  allClasses.reserve(measurements);
  times.reserve(measurements);
  std::bernoulli_distribution coin(0.5);
  bool warmUp = true;
  while (times.size() < measurements) {
    const std::size_t n = warmUp ? std::min<std::size_t>(batch, 1000) : std::min(batch, measurements - times.size());
    for (std::size_t i = 0; i < n; ++i) classes[i] = coin(rng) ? 1 : 0;
    test.prepare(inputs, {classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(n)}, rng);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t t = test.measure(&inputs[i * test.inputBytes]);
      if (!warmUp) {
        times.push_back(t);
        allClasses.push_back(classes[i]);
      }
    }
    warmUp = false;
  }

  WelchT whole;
  std::vector<double> thresholds = Thresholds(times);
  std::vector<WelchT> cropped(thresholds.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double x = static_cast<double>(times[i]);
    whole.Add(allClasses[i], x);
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
      if (x < thresholds[k]) cropped[k].Add(allClasses[i], x);
    }
  }
  // The largest |t| over the crops with enough measurements to judge.
  double worst = whole.T();
  std::string where = "uncropped";
  for (std::size_t k = 0; k < cropped.size(); ++k) {
    if (cropped[k].Count() < static_cast<double>(times.size()) / 20) continue;
    if (std::fabs(cropped[k].T()) > std::fabs(worst)) {
      worst = cropped[k].T();
      where = "below " + std::to_string(static_cast<long long>(thresholds[k])) + " (crop " + std::to_string(k) + ")";
    }
  }
  std::vector<std::uint64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-5s %zu measurements, median %llu %s; class means %.1f (fixed) / %.1f (random)\n", test.name,
              times.size(), static_cast<unsigned long long>(sorted[sorted.size() / 2]), kUnit, whole.Mean(0),
              whole.Mean(1));
  std::printf("      t uncropped %+.2f; max |t| %.2f (%s): %s\n", whole.T(), std::fabs(worst), where.c_str(),
              std::fabs(worst) < 4.5 ? "no leak found" : "LEAK: the time depends on the class");
  return std::fabs(worst) < 4.5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t measurements = 1000000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--measurements") == 0 && i + 1 < argc) {
      measurements = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--test") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--measurements N] [--test keys|16|4096]\n", argv[0]);
      return 2;
    }
  }
  if (measurements < 100) {
    std::fprintf(stderr, "--measurements: at least 100\n");
    return 2;
  }
  g_handle = sCRYPT_Open();
  // The data tests' key, fixed for both classes.
  if (g_handle == 0 || sCRYPT_InitialisePrivateKey(g_handle, "a fixed key for the data calls") == 0) return 1;
  std::printf("%s; kernel %s; Welch's t, |t| < 4.5: no leak found\n", ProcessorName().c_str(),
              qor::blowfish_kernels::ActiveKernel().name);
  std::mt19937_64 rng(std::random_device{}());
  int leaks = 0;
  for (const Test& test : kTests) {
    if (!only.empty() && only != test.name) continue;
    if (std::strcmp(test.name, "keys") != 0 &&
        sCRYPT_InitialisePrivateKey(g_handle, "a fixed key for the data calls") == 0) {
      return 1;
    }
    std::fflush(stdout);
    leaks += Run(test, measurements, rng);
  }
  sCRYPT_Close(g_handle);
  return leaks > 0 ? 1 : 0;
}
