// Bulk speed of the block kernels against OpenSSL's BF_ecb_encrypt on one
// mebibyte, both directions. The machine may be shared and noisy, so every
// round times each contender back to back on the same buffer, a ratio is
// taken within the round, and the medians over the rounds are printed with
// their spread (lowest and highest round). Times are the thread's CPU time,
// which leaves out the slices another process ran on the core. Pin it to one
// core:
//
//   taskset -c 1 build/release/bench/qor_kernel_bench [rounds]
//
// Speed-ups are OpenSSL's time over ours: above 1, ours is faster.
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"

namespace {

using qor::blowfish_kernels::Kernel;

constexpr std::size_t kBytes = std::size_t{1} << 20;
constexpr std::size_t kPassesPerSample = 8;
constexpr std::uint8_t kKey[] = "bench key, 24 bytes long";
constexpr std::size_t kKeyLength = sizeof kKey - 1;

struct Contender {
  std::string name;
  bool decrypt;
  // Runs one pass over the buffer in place.
  std::function<void(std::vector<std::uint8_t>&)> pass;
};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double SecondsPerPass(const Contender& c, std::vector<std::uint8_t>& data) {
  c.pass(data);  // warm the caches and the branch predictors
  const double start = ThreadSeconds();
  for (std::size_t i = 0; i < kPassesPerSample; ++i) c.pass(data);
  return (ThreadSeconds() - start) / kPassesPerSample;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ProcessorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

#if QOR_CIPHER_X86_64_KERNELS
bool RunsAvx512Vbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [rounds >= 1]\n", argv[0]);
    return 2;
  }

  qor::BlowfishPreparedKey prepared;
  qor::BlowfishPrepareKey(&prepared, kKey, static_cast<std::int16_t>(kKeyLength));
  // OpenSSL takes the key as published Blowfish would; the schedule differs
  // from ours but costs the same to run.
  BF_KEY openssl;
  BF_set_key(&openssl, static_cast<int>(kKeyLength), kKey);

  std::vector<const Kernel*> kernels;
#if QOR_CIPHER_X86_64_KERNELS
  if (RunsAvx512Vbmi()) kernels.push_back(&qor::blowfish_kernels::kAvx512Vbmi);
#endif
  kernels.push_back(&qor::blowfish_kernels::kPortable);

  std::vector<Contender> contenders;
  for (const bool decrypt : {false, true}) {
    const int mode = decrypt ? BF_DECRYPT : BF_ENCRYPT;
    contenders.push_back({"openssl", decrypt, [&openssl, mode](std::vector<std::uint8_t>& d) {
                            for (std::size_t at = 0; at < d.size(); at += 8) {
                              BF_ecb_encrypt(&d[at], &d[at], &openssl, mode);
                            }
                          }});
    for (const Kernel* k : kernels) {
      const auto run = decrypt ? k->decrypt : k->encrypt;
      contenders.push_back({k->name, decrypt, [&prepared, run](std::vector<std::uint8_t>& d) {
                              run(prepared, d.data(), d.data(), d.size() / 8);
                            }});
    }
  }

  std::mt19937 rng(1);
  std::vector<std::uint8_t> data(kBytes);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());

  // seconds[c][round]
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      seconds[c].push_back(SecondsPerPass(contenders[c], data));
    }
  }

  std::printf("%s, %zu KiB in place, %d rounds of %zu passes each\n", ProcessorName().c_str(),
              kBytes / 1024, rounds, kPassesPerSample);
  std::printf("%-9s %-12s %10s   %s\n", "direction", "kernel", "MB/s", "speed-up over OpenSSL: median [lowest, highest round]");
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    const Contender& me = contenders[c];
    const double mbps = static_cast<double>(kBytes) / Median(seconds[c]) / 1e6;
    std::printf("%-9s %-12s %10.1f", me.decrypt ? "decrypt" : "encrypt", me.name.c_str(), mbps);
    if (me.name != "openssl") {
      const std::size_t peer = static_cast<std::size_t>(
          std::find_if(contenders.begin(), contenders.end(),
                       [&me](const Contender& o) { return o.name == "openssl" && o.decrypt == me.decrypt; }) -
          contenders.begin());
      std::vector<double> ratios;
      for (int r = 0; r < rounds; ++r) {
        ratios.push_back(seconds[peer][static_cast<std::size_t>(r)] / seconds[c][static_cast<std::size_t>(r)]);
      }
      std::printf("   %.2fx [%.2f, %.2f]", Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("\n");
  }
  if (kernels.size() == 1) std::printf("(the AVX-512 VBMI kernel is not built or this processor cannot run it)\n");
  return 0;
}
