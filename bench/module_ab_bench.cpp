// Two builds of the module side by side in one host, for what a change
// costs: each is loaded by path and called through its entry points, in
// alternating rounds, and the ratio of their times (B over A: above 1, B is
// slower) is printed per call, the median over the rounds with its spread.
//
//   taskset -c 1 build/dev/bench/qor_module_ab_bench OLD/Qor_enc1.so NEW/Qor_enc1.so [--rounds N]
//
// Each round's time for a module is the fastest of many calls in a row: on a
// shared machine the fastest call is the one that nothing else interrupted,
// which is what the code costs, and that figure stays steady while the
// averages swing with whatever else runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qor_module.h"

namespace {

using Clock = std::chrono::steady_clock;
using qor::host::EntryPoints;

double FastestCall(const std::function<void()>& call, int calls) {
  double fastest = 1e30;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fastest;
}

struct Subject {
  const EntryPoints* fn;
  std::int32_t session;
  std::vector<std::string> keys;  // a new one for every key setting
  std::size_t nextKey = 0;
};

void EncryptCall(Subject& s, const std::vector<std::uint8_t>& data, bool decrypt) {
  std::uint8_t* out = nullptr;
  std::int32_t outLength = 0;
  const auto length = static_cast<std::int32_t>(data.size());
  const std::int32_t ok = decrypt ? s.fn->DecryptData(s.session, data.data(), length, &out, &outLength)
                                  : s.fn->EncryptData(s.session, data.data(), length, &out, &outLength);
  if (ok == 0) {
    std::fprintf(stderr, "data call failed\n");
    std::exit(1);
  }
  s.fn->FreeBuffer(s.session, out);
}

void SetNewKey(Subject& s) {
  if (s.nextKey == s.keys.size()) s.nextKey = 0;
  if (s.fn->InitialisePrivateKey(s.session, s.keys[s.nextKey++].c_str()) == 0) {
    std::fprintf(stderr, "key setting failed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: %s MODULE_A MODULE_B [--rounds N]\n", argv[0]);
    return 2;
  }
  qor::host::LoadedModule modules[2];
  Subject subjects[2];
  for (int m = 0; m < 2; ++m) {
    if (!modules[m].Load(paths[static_cast<std::size_t>(m)])) {
      std::fprintf(stderr, "%s\n", modules[m].Error().c_str());
      return 1;
    }
    Subject& s = subjects[m];
    s.fn = &modules[m].Fn();
    s.session = s.fn->Open();
    // Keys no session holds yet, so that every setting derives a schedule;
    // twice as many as a round uses, so none is still held when it recurs.
    for (int k = 0; k < 512; ++k)
      s.keys.push_back("key number " + std::to_string(k) + " of module " + std::to_string(m));
    SetNewKey(s);
  }

  struct Row {
    const char* name;
    int calls;
    std::function<void(Subject&)> call;
  };
  std::vector<std::uint8_t> sizes[] = {std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(64),
                                       std::vector<std::uint8_t>(100), std::vector<std::uint8_t>(4096),
                                       std::vector<std::uint8_t>(std::size_t{1} << 20)};
  for (auto& data : sizes) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  const std::vector<Row> rows = {
      {"key setting (new key)", 200, [](Subject& s) { SetNewKey(s); }},
      {"encrypt 16 bytes", 4000, [&](Subject& s) { EncryptCall(s, sizes[0], false); }},
      {"decrypt 16 bytes", 4000, [&](Subject& s) { EncryptCall(s, sizes[0], true); }},
      {"encrypt 64 bytes", 4000, [&](Subject& s) { EncryptCall(s, sizes[1], false); }},
      {"encrypt 100 bytes", 4000, [&](Subject& s) { EncryptCall(s, sizes[2], false); }},
      {"encrypt 4 KiB", 1000, [&](Subject& s) { EncryptCall(s, sizes[3], false); }},
      {"encrypt 1 MiB", 20, [&](Subject& s) { EncryptCall(s, sizes[4], false); }},
      {"decrypt 1 MiB", 20, [&](Subject& s) { EncryptCall(s, sizes[4], true); }},
  };
  std::printf("B = %s\nA = %s\ntime of B / time of A (above 1: B is slower), %d rounds, fastest call of each round\n",
              paths[1].c_str(), paths[0].c_str(), rounds);
  for (const Row& row : rows) {
    std::vector<double> ratios;
    double fastest[2] = {1e30, 1e30};
    for (int r = 0; r < rounds; ++r) {
      double t[2];
      for (int m : {r % 2, 1 - r % 2}) {  // who goes first alternates
        Subject& s = subjects[m];
        t[m] = FastestCall([&] { row.call(s); }, row.calls);
        fastest[m] = std::min(fastest[m], t[m]);
      }
      ratios.push_back(t[1] / t[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-24s %5.2f  [%.2f .. %.2f]   A %.3f us, B %.3f us\n", row.name, ratios[ratios.size() / 2],
                ratios.front(), ratios.back(), fastest[0] * 1e6, fastest[1] * 1e6);
  }
  for (int m = 0; m < 2; ++m) subjects[m].fn->Close(subjects[m].session);
  return 0;
}
