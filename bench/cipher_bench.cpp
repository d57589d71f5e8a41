// Our buffer cipher against OpenSSL's Blowfish on the same work, with ratios
// printed at the end so the comparison never depends on the machine.
//
// Each side derives a key schedule and enciphers a buffer, as one data call
// of the module does; the key setup and the bulk loop are also measured on
// their own. OpenSSL is given a 72-byte key, the one it needs to build our
// schedule, so both sides do the same 521-encipherment expansion.
//
// Every bulk kernel this processor supports is timed on 1 MiB in both
// directions against OpenSSL's BF_ecb_encrypt on the same data. These run as
// repetitions interleaved in random order, so in each round every kernel and
// OpenSSL run close together in time; the speed-up of a kernel is computed
// round by round (OpenSSL's time over the kernel's) and printed as the median
// with its lowest and highest value. On a shared machine pin the run:
//
//   taskset -c 1 build/release/bench/qor_cipher_bench --benchmark_filter=Kernel
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "common/kernels_under_test.h"

namespace {

constexpr std::uint8_t kKey[] = "bench key, 24 bytes long";
constexpr std::int32_t kKeyLength = sizeof kKey - 1;

std::vector<std::uint8_t> Buffer(std::int64_t size) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  return data;
}

void SetBytes(benchmark::State& state, std::int64_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void OpenSslEcb(const BF_KEY& key, std::vector<std::uint8_t>& data) {
  for (std::size_t at = 0; at < data.size(); at += 8) {
    BF_ecb_encrypt(&data[at], &data[at], &key, BF_ENCRYPT);
  }
}

void BM_Ours_Call(benchmark::State& state) {
  std::vector<std::uint8_t> data = Buffer(state.range(0));
  const auto key = std::make_unique<qor::BlowfishPreparedKey>();
  for (auto _ : state) {
    qor::BlowfishPrepareKey(key.get(), kKey, qor::ScheduleKeyLength(kKeyLength));
    qor::BlowfishEncryptInto(*key, data.data(), data.size(), data.data());
    benchmark::DoNotOptimize(data.data());
  }
  SetBytes(state, state.range(0));
}

void BM_OpenSsl_Call(benchmark::State& state) {
  std::vector<std::uint8_t> data = Buffer(state.range(0));
  std::uint8_t key72[72];
  for (std::size_t i = 0; i < sizeof key72; ++i) key72[i] = kKey[i % kKeyLength];
  for (auto _ : state) {
    BF_KEY key;
    BF_set_key(&key, sizeof key72, key72);
    OpenSslEcb(key, data);
    benchmark::DoNotOptimize(data.data());
  }
  SetBytes(state, state.range(0));
}

void BM_Ours_KeySetup(benchmark::State& state) {
  qor::BlowfishSchedule schedule;
  for (auto _ : state) {
    qor::BlowfishSetKey(&schedule, kKey, static_cast<std::int16_t>(kKeyLength));
    benchmark::DoNotOptimize(&schedule);
  }
}

void BM_OpenSsl_KeySetup(benchmark::State& state) {
  std::uint8_t key72[72];
  for (std::size_t i = 0; i < sizeof key72; ++i) key72[i] = kKey[i % kKeyLength];
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, sizeof key72, key72);
    benchmark::DoNotOptimize(&key);
  }
}

constexpr std::int64_t kBulkBytes = std::int64_t{1} << 20;
constexpr int kBulkRounds = 15;

// One kernel on kBulkBytes of data, whole blocks straight through it.
void BM_Kernel(benchmark::State& state, const qor::blowfish_kernels::Kernel* kernel, bool encrypt) {
  auto key = std::make_unique<qor::BlowfishPreparedKey>();
  qor::BlowfishPrepareKey(key.get(), kKey, static_cast<std::int16_t>(kKeyLength));
  std::vector<std::uint8_t> data = Buffer(kBulkBytes);
  const auto run = encrypt ? kernel->encrypt : kernel->decrypt;
  for (auto _ : state) {
    run(*key, data.data(), data.data(), data.size() / 8);
    benchmark::DoNotOptimize(data.data());
  }
  SetBytes(state, kBulkBytes);
}

void BM_OpenSslEcb(benchmark::State& state, bool encrypt) {
  std::vector<std::uint8_t> data = Buffer(kBulkBytes);
  BF_KEY key;
  BF_set_key(&key, kKeyLength, kKey);
  const int direction = encrypt ? BF_ENCRYPT : BF_DECRYPT;
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += 8) {
      BF_ecb_encrypt(&data[at], &data[at], &key, direction);
    }
    benchmark::DoNotOptimize(data.data());
  }
  SetBytes(state, kBulkBytes);
}

void RegisterBulk() {
  for (const bool encrypt : {true, false}) {
    const std::string direction = encrypt ? "Encrypt" : "Decrypt";
    benchmark::RegisterBenchmark(("Bulk/OpenSSL/" + direction).c_str(), BM_OpenSslEcb, encrypt)
        ->Repetitions(kBulkRounds)
        ->Unit(benchmark::kMicrosecond);
    for (const auto* kernel : qor::test::KernelsUnderTest()) {
      benchmark::RegisterBenchmark(("Bulk/Kernel/" + std::string(kernel->name) + "/" + direction).c_str(), BM_Kernel,
                                   kernel, encrypt)
          ->Repetitions(kBulkRounds)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

BENCHMARK(BM_Ours_Call)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_OpenSsl_Call)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_Ours_KeySetup);
BENCHMARK(BM_OpenSsl_KeySetup);

// Remembers each run's CPU time per iteration (steadier than wall time on a
// shared machine) so the ratios can be printed once both sides have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const std::string name = run.run_name.function_name;
      if (name.rfind("Bulk/", 0) == 0) {
        // Each round's time at its repetition index, so that round i of a
        // kernel is compared with round i of OpenSSL.
        auto& rounds = bulk_[name];
        const auto index = static_cast<std::size_t>(std::max<std::int64_t>(0, run.repetition_index));
        if (rounds.size() <= index) rounds.resize(index + 1, 0.0);
        rounds[index] = run.GetAdjustedCPUTime();
      } else {
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintBulkSpeedups() const {
    if (bulk_.empty()) return;
    std::printf(
        "\n1 MiB, speed of each kernel over OpenSSL BF_ecb_encrypt, round by round\n"
        "(above 1: ours is faster): median [lowest .. highest] over the rounds\n");
    for (const auto& [name, rounds] : bulk_) {
      if (name.rfind("Bulk/Kernel/", 0) != 0) continue;
      const std::string direction = name.substr(name.rfind('/') + 1);
      const auto peer = bulk_.find("Bulk/OpenSSL/" + direction);
      if (peer == bulk_.end()) continue;
      std::vector<double> speedups;
      for (std::size_t i = 0; i < rounds.size() && i < peer->second.size(); ++i) {
        if (rounds[i] > 0 && peer->second[i] > 0) speedups.push_back(peer->second[i] / rounds[i]);
      }
      if (speedups.empty()) continue;
      std::sort(speedups.begin(), speedups.end());
      std::printf("  %-34s %5.2fx [%.2f .. %.2f], %zu rounds\n", name.substr(12).c_str(), speedups[speedups.size() / 2],
                  speedups.front(), speedups.back(), speedups.size());
    }
  }

  void PrintRatios() const {
    std::printf("\nCPU time of ours / CPU time of OpenSSL (below 1: ours is faster):\n");
    for (const auto& [name, ours] : times_) {
      if (name.rfind("BM_Ours_", 0) != 0) continue;
      const std::string peer = "BM_OpenSsl_" + name.substr(8);
      const auto it = times_.find(peer);
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("  %-28s %.2f\n", name.substr(8).c_str(), ours / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::vector<double>> bulk_;
};

}  // namespace

int main(int argc, char** argv) {
  // Rounds interleaved in random order unless the command line says otherwise.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(static_cast<std::size_t>(argc) + 1, interleave);
  std::copy(argv, argv + argc, args.begin());
  std::swap(args[1], args.back());  // the default first, so a later flag wins
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RegisterBulk();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintBulkSpeedups();
  benchmark::Shutdown();
  return 0;
}
