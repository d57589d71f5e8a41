// The module's speed as a host sees it: every figure goes through the
// exported entry points (linked in from the tests' build of the module's
// sources, whose kernel seam lets the benchmark run each bulk kernel the
// processor has; qor_host_bench times the shipped module), and every figure is a ratio against a peer timed
// in the same run, back to back, round after round. The median ratio and its
// spread are printed; absolute speeds are given for orientation only.
//
//   taskset -c 1 build/release/bench/qor_entry_bench [--rounds N] [--bulk | --offsets]
//                                                    [--cpu-time]
//
//   ... [--rounds N] (--call-size BYTES | --key-setting)     CSV rows, for a chart
//
// (--bulk: the 1 MiB rows alone; --offsets: 1 MiB from host inputs at each
// offset from a cache line and several from a page, per VBMI kernel, always
// in the thread's processor time; --cpu-time: every single-thread figure so;
// --call-size: calls of that many bytes, a multiple of 8, and --key-setting:
// setting a new key, each against every peer, printed as CSV; see
// bench/throughput_chart.py.)
// The same program builds for 32-bit x86 (preset i686-linux) against the i386 OpenSSL and nettle; libgcrypt's rows
// appear where its development package for the target is installed.
//
// (the two-thread case needs two cores: run that line without taskset, or
// with -c 0,1).
#if QOR_BENCH_HAVE_GCRYPT
#include <gcrypt.h>
#endif
#include <malloc.h>
#include <nettle/blowfish.h>
#include <openssl/blowfish.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cipher/blowfish_kernels.h"
#include "common/kernels_under_test.h"
#include "qor_enc1.h"
#include "reference/openssl_oracle.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

int g_rounds = 11;

// Seconds for `work` repeated `times` times.
// Wall-clock time, unless a section asks for the calling thread's processor
// time, which leaves out the slices other programs on the same core take: on
// a shared machine those scatter single timings far more than any effect a
// section looks for. (Never for the two-thread figures, whose helper thread
// a single thread's clock does not see.)
bool g_threadCpuTime = false;

double Now() {
  if (g_threadCpuTime) {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double Time(const std::function<void()>& work, int times) {
  const double start = Now();
  for (int i = 0; i < times; ++i) work();
  return Now() - start;
}

// Picks a repeat count that makes one timing about `target` seconds.
int Calibrate(const std::function<void()>& work, double target = 0.05) {
  int times = 1;
  for (;;) {
    const double t = Time(work, times);
    if (t >= target / 4 || times > (1 << 26)) {
      return std::max(1, static_cast<int>(times * target / std::max(t, 1e-9)));
    }
    times *= 4;
  }
}

struct Ratio {
  double median, low, high, oursSeconds, peerSeconds;
};

// peer time / our time per operation, in rounds that time ours and the
// peer back to back so that drift hits both alike.
Ratio Compare(const std::function<void()>& ours, const std::function<void()>& peer) {
  const int oursTimes = Calibrate(ours);
  const int peerTimes = Calibrate(peer);
  // --rounds is at least 1 already; the bound restated here is what lets
  // GCC see that the median and extremes below read elements that exist
  // (-Wnull-dereference stops a Release build otherwise).
  const auto rounds = static_cast<std::size_t>(std::max(g_rounds, 1));
  std::vector<double> ratios(rounds);
  std::vector<double> oursPerOp(rounds);
  std::vector<double> peerPerOp(rounds);
  for (std::size_t round = 0; round < rounds; ++round) {
    oursPerOp[round] = Time(ours, oursTimes) / oursTimes;
    peerPerOp[round] = Time(peer, peerTimes) / peerTimes;
    ratios[round] = peerPerOp[round] / oursPerOp[round];
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(oursPerOp.begin(), oursPerOp.end());
  std::sort(peerPerOp.begin(), peerPerOp.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back(), oursPerOp[oursPerOp.size() / 2],
          peerPerOp[peerPerOp.size() / 2]};
}

void PrintRow(const std::string& what, const std::string& peer, const Ratio& r, const std::string& oursFigure) {
  std::printf("  %-44s %-34s %6.2fx  [%5.2f .. %5.2f]  %s\n", what.c_str(), peer.c_str(), r.median, r.low, r.high,
              oursFigure.c_str());
}

std::string MegabytesPerSecond(std::size_t bytes, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "ours %.0f MB/s", static_cast<double>(bytes) / seconds / 1e6);
  return text;
}

std::string Microseconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "ours %.3f us", seconds * 1e6);
  return text;
}

constexpr char kKey[] = "benchmark key, 32 bytes long...";
constexpr int kKeyLength = sizeof kKey - 1;

// One session keyed with kKey, for the data calls.
class Session {
 public:
  std::int32_t handle;
  Session() : handle(sCRYPT_Open()) {
    if (handle == 0 || sCRYPT_InitialisePrivateKey(handle, kKey) == 0) std::abort();
  }
  ~Session() { sCRYPT_Close(handle); }
  void Encrypt(const Bytes& in) const { Run(sCRYPT_EncryptData, in.data(), in.size()); }
  void EncryptAt(const std::uint8_t* in, std::size_t size) const { Run(sCRYPT_EncryptData, in, size); }
  void Decrypt(const Bytes& in) const { Run(sCRYPT_DecryptData, in.data(), in.size()); }
  Bytes EncryptedCopy(const Bytes& in) const {
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    if (sCRYPT_EncryptData(handle, in.data(), static_cast<std::int32_t>(in.size()), &out, &length) == 0) {
      std::abort();
    }
    Bytes copy(out, out + length);
    sCRYPT_FreeBuffer(handle, out);
    return copy;
  }

 private:
  // One data call and the release of its buffer, as a host makes them.
  void Run(sCRYPT_EncryptData_fn call, const std::uint8_t* in, std::size_t size) const {
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    if (call(handle, in, static_cast<std::int32_t>(size), &out, &length) == 0) {
      std::abort();
    }
    sCRYPT_FreeBuffer(handle, out);
  }
};

// The peers, each keyed once with the same key bytes.
struct Peers {
  BF_KEY openssl;
  blowfish_ctx nettle;
#if QOR_BENCH_HAVE_GCRYPT
  gcry_cipher_hd_t gcryEcb = nullptr;
  gcry_cipher_hd_t gcryCtr = nullptr;
#endif
  Bytes scratch;

  Peers() {
    BF_set_key(&openssl, kKeyLength, reinterpret_cast<const unsigned char*>(kKey));
    blowfish_set_key(&nettle, kKeyLength, reinterpret_cast<const std::uint8_t*>(kKey));
#if QOR_BENCH_HAVE_GCRYPT
    if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    gcry_cipher_open(&gcryEcb, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(gcryEcb, kKey, kKeyLength);
    gcry_cipher_open(&gcryCtr, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CTR, 0);
    gcry_cipher_setkey(gcryCtr, kKey, kKeyLength);
#endif
  }
#if QOR_BENCH_HAVE_GCRYPT
  ~Peers() {
    gcry_cipher_close(gcryEcb);
    gcry_cipher_close(gcryCtr);
  }
#endif

  void OpenSslEcb(const Bytes& in, int mode) { OpenSslEcbAt(in.data(), in.size(), mode); }
  void OpenSslEcbAt(const std::uint8_t* in, std::size_t size, int mode) {
    scratch.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
      BF_ecb_encrypt(in + i, scratch.data() + i, &openssl, mode);
    }
  }
  void Nettle(const Bytes& in) {
    scratch.resize(in.size());
    blowfish_encrypt(&nettle, in.size(), scratch.data(), in.data());
  }
#if QOR_BENCH_HAVE_GCRYPT
  void Gcrypt(gcry_cipher_hd_t handle, const Bytes& in) {
    scratch.resize(in.size());
    gcry_cipher_encrypt(handle, scratch.data(), scratch.size(), in.data(), in.size());
  }
#endif
  void OpenSslSetKey() {
    BF_KEY fresh;
    BF_set_key(&fresh, kKeyLength, reinterpret_cast<const unsigned char*>(kKey));
  }
  void NettleSetKey() {
    blowfish_ctx fresh;
    blowfish_set_key(&fresh, kKeyLength, reinterpret_cast<const std::uint8_t*>(kKey));
  }
#if QOR_BENCH_HAVE_GCRYPT
  void GcryptSetKey() { gcry_cipher_setkey(gcryEcb, kKey, kKeyLength); }
#endif
  void OpenSslSetKeyAndEcb(const Bytes& in) {
    BF_KEY fresh;
    BF_set_key(&fresh, kKeyLength, reinterpret_cast<const unsigned char*>(kKey));
    scratch.resize(in.size() + 8);
    for (std::size_t i = 0; i < in.size(); i += 8) {
      BF_ecb_encrypt(in.data() + i, scratch.data() + i, &fresh, BF_ENCRYPT);
    }
  }
};

Bytes RandomBytes(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x9E3779B9u;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void BulkThroughput(Peers& peers) {
  constexpr std::size_t kSize = 1 << 20;
  const Bytes data = RandomBytes(kSize);
  const Session session;
  BF_KEY oracle;
  qor::test::OracleSetKey(&oracle, reinterpret_cast<const std::uint8_t*>(kKey), kKeyLength);
  const Bytes expected = qor::test::OracleEncrypt(oracle, data.data(), data.size());
  // The kernel alone, into a buffer allocated once: what the data call costs
  // beyond its allocation, release and wipe. A key on a cache-line boundary,
  // as a session holds it.
  struct alignas(64) AlignedKey {
    qor::BlowfishPreparedKey prepared;
  };
  const auto key = std::make_unique<AlignedKey>();
  qor::BlowfishPrepareKey(&key->prepared, reinterpret_cast<const std::uint8_t*>(kKey),
                          qor::ScheduleKeyLength(kKeyLength));
  Bytes out(kSize);
  std::printf("\n1 MiB through sCRYPT_EncryptData / sCRYPT_DecryptData + sCRYPT_FreeBuffer, per kernel\n");
  for (const auto* kernel : qor::test::KernelsUnderTest()) {
    qor::blowfish_kernels::UseKernelForTesting(kernel);
    const std::string name = std::string("kernel ") + kernel->name;
    if (session.EncryptedCopy(data) != expected) {
      std::printf("  %s: output differs from the OpenSSL oracle, not timed\n", name.c_str());
      std::exit(1);
    }
    const auto encrypt = [&] { session.Encrypt(data); };
    const auto decrypt = [&] { session.Decrypt(data); };
    Ratio r = Compare(encrypt, [&] { peers.OpenSslEcb(data, BF_ENCRYPT); });
    PrintRow(name + ", encrypt", "OpenSSL BF_ecb_encrypt", r, MegabytesPerSecond(kSize, r.oursSeconds));
    r = Compare(decrypt, [&] { peers.OpenSslEcb(data, BF_DECRYPT); });
    PrintRow(name + ", decrypt", "OpenSSL BF_ecb_encrypt (decrypt)", r, MegabytesPerSecond(kSize, r.oursSeconds));
    r = Compare([&] { kernel->encrypt(key->prepared, data.data(), out.data(), kSize / 8); },
                [&] { peers.OpenSslEcb(data, BF_ENCRYPT); });
    PrintRow(name + " alone, encrypt", "OpenSSL BF_ecb_encrypt", r, MegabytesPerSecond(kSize, r.oursSeconds));
    r = Compare(encrypt, [&] { peers.Nettle(data); });
    PrintRow(name + ", encrypt", "nettle blowfish_encrypt", r, MegabytesPerSecond(kSize, r.oursSeconds));
#if QOR_BENCH_HAVE_GCRYPT
    r = Compare(encrypt, [&] { peers.Gcrypt(peers.gcryEcb, data); });
    PrintRow(name + ", encrypt", "libgcrypt ECB", r, MegabytesPerSecond(kSize, r.oursSeconds));
    r = Compare(encrypt, [&] { peers.Gcrypt(peers.gcryCtr, data); });
    PrintRow(name + ", encrypt", "libgcrypt CTR", r, MegabytesPerSecond(kSize, r.oursSeconds));
#endif
  }
  qor::blowfish_kernels::UseKernelForTesting(nullptr);
  std::printf("  (chosen automatically here: kernel %s)\n", qor::blowfish_kernels::ActiveKernel().name);
}

// 1 MiB from host inputs at every offset from a cache line and at several
// from a page, through the entry points, for each VBMI kernel: a kernel
// whose speed depended on where the host's bytes lie would show it here.
// Each offset's ratio is its median over the rounds; the summary gives the
// lowest and highest of those against their median.
void BulkOffsets(Peers& peers) {
  constexpr std::size_t kSize = 1 << 20;
  constexpr std::size_t kPage = 4096;
  const Bytes data = RandomBytes(kSize);
  std::unique_ptr<std::uint8_t, decltype(&std::free)> page(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPage, kSize + 2 * kPage)), &std::free);
  if (!page) std::abort();
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset < 64; ++offset) offsets.push_back(offset);
  for (const std::size_t offset : {std::size_t{64}, std::size_t{512}, std::size_t{1024}, std::size_t{2048},
                                   std::size_t{3072}, std::size_t{4000}, std::size_t{4095}}) {
    offsets.push_back(offset);
  }
  const Session session;
  const bool wasThreadCpuTime = g_threadCpuTime;
  g_threadCpuTime = true;
  std::printf(
      "\n1 MiB through sCRYPT_EncryptData + sCRYPT_FreeBuffer, the host's input at an "
      "offset from a page, against OpenSSL BF_ecb_encrypt on the same bytes (thread "
      "processor time)\n");
  for (const auto* kernel : qor::test::KernelsUnderTest()) {
    if (std::strncmp(kernel->name, "avx512-vbmi", 11) != 0) continue;
    qor::blowfish_kernels::UseKernelForTesting(kernel);
    std::vector<double> medians;
    std::string row;
    for (const std::size_t offset : offsets) {
      std::uint8_t* input = page.get() + offset;
      std::memcpy(input, data.data(), kSize);
      const Ratio r =
          Compare([&] { session.EncryptAt(input, kSize); }, [&] { peers.OpenSslEcbAt(input, kSize, BF_ENCRYPT); });
      medians.push_back(r.median);
      char cell[32];
      std::snprintf(cell, sizeof cell, " %zu:%.2f", offset, r.median);
      row += cell;
    }
    std::vector<double> sorted = medians;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf(
        "  kernel %-24s median %.2fx over %zu offsets, lowest %.2fx (%.2f of the median), "
        "highest %.2fx\n   %s\n",
        kernel->name, median, sorted.size(), sorted.front(), sorted.front() / median, sorted.back(), row.c_str());
  }
  qor::blowfish_kernels::UseKernelForTesting(nullptr);
  g_threadCpuTime = wasThreadCpuTime;
}

void SmallCalls(Peers& peers) {
  std::printf("\nOne sCRYPT_EncryptData + sCRYPT_FreeBuffer of a short record, active kernel\n");
  const Session session;
  for (const std::size_t size : {std::size_t{16}, std::size_t{64}, std::size_t{4096}}) {
    const Bytes data = RandomBytes(size);
    const auto call = [&] { session.Encrypt(data); };
    const std::string what = std::to_string(size) + "-byte call";
    Ratio r = Compare(call, [&] { peers.OpenSslSetKey(); });
    PrintRow(what, "one OpenSSL BF_set_key", r, Microseconds(r.oursSeconds));
    r = Compare(call, [&] { peers.OpenSslSetKeyAndEcb(data); });
    PrintRow(what, "OpenSSL set-key + ECB, same size", r, Microseconds(r.oursSeconds));
  }
}

// Sets, on a session of its own, a key no session holds yet: a new key each
// time, so that no schedule can be shared and every call derives one.
class NewKeySetter {
 public:
  NewKeySetter() : handle(sCRYPT_Open()) {
    if (handle == 0) std::abort();
    std::memcpy(key, kKey, sizeof key);
  }
  ~NewKeySetter() { sCRYPT_Close(handle); }
  NewKeySetter(const NewKeySetter&) = delete;
  NewKeySetter& operator=(const NewKeySetter&) = delete;
  void operator()() {
    ++counter;
    std::memcpy(key, &counter, sizeof counter);
    for (std::size_t i = 0; i < sizeof counter; ++i) key[i] = static_cast<char>(key[i] | 1);
    if (sCRYPT_InitialisePrivateKey(handle, key) == 0) std::abort();
  }

 private:
  std::int32_t handle;
  char key[kKeyLength + 1];
  std::uint32_t counter = 0;
};

void KeySetting(Peers& peers) {
  std::printf("\nSetting a key no session holds yet (derives the schedule)\n");
  NewKeySetter setKey;
  const Ratio r = Compare(std::ref(setKey), [&] { peers.OpenSslSetKey(); });
  PrintRow("sCRYPT_InitialisePrivateKey", "one OpenSSL BF_set_key", r, Microseconds(r.oursSeconds));
}

// The rows bench/throughput_chart.py collects, one call size or the key
// setting per run: our figure, then each peer's with the ratio of its time
// to ours (higher: ours faster), the median of the rounds and their spread.
// Our figure is the median of the medians of its pairings.
struct CsvPeer {
  const char* name;
  std::function<void()> work;
};

void PrintCsv(const char* work, std::size_t bytes, const std::string& ours, const std::function<void()>& oursWork,
              const std::vector<CsvPeer>& peers) {
  std::vector<Ratio> ratios;
  for (const CsvPeer& peer : peers) ratios.push_back(Compare(oursWork, peer.work));
  std::vector<double> oursSeconds;
  for (const Ratio& r : ratios) oursSeconds.push_back(r.oursSeconds);
  std::sort(oursSeconds.begin(), oursSeconds.end());
  const auto row = [&](const std::string& name, double seconds, double ratio, double low, double high) {
    // MB/s only for data calls (left empty for a key setting, whose bytes
    // are not throughput).
    char megabytes[32] = "";
    if (std::strcmp(work, "encrypt") == 0) {
      std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes) / seconds / 1e6);
    }
    std::printf("%s,%zu,%s,%s,%.4f,%.3f,%.3f,%.3f\n", work, bytes, name.c_str(), megabytes, seconds * 1e6, ratio, low,
                high);
  };
  std::printf("work,bytes,implementation,mb_per_s,us_per_call,ratio,ratio_low,ratio_high\n");
  row(ours, oursSeconds[oursSeconds.size() / 2], 1, 1, 1);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    row(peers[i].name, ratios[i].peerSeconds, ratios[i].median, ratios[i].low, ratios[i].high);
  }
#if !QOR_BENCH_HAVE_GCRYPT
  std::fprintf(stderr,
               "libgcrypt: skipped, this qor_entry_bench was built without it (no "
               "development package for its target)\n");
#endif
}

// sCRYPT_EncryptData + sCRYPT_FreeBuffer of `size` bytes (the active kernel)
// against each peer encrypting the same bytes in ECB with its key set
// beforehand, into a buffer it keeps: ours pays for its output buffer, the
// peers do not.
void CallSizeCsv(Peers& peers, std::size_t size) {
  const Bytes data = RandomBytes(size);
  const Session session;
  std::vector<CsvPeer> rows = {
      {"OpenSSL BF_ecb_encrypt", [&] { peers.OpenSslEcb(data, BF_ENCRYPT); }},
      {"nettle blowfish_encrypt", [&] { peers.Nettle(data); }},
  };
#if QOR_BENCH_HAVE_GCRYPT
  rows.push_back({"libgcrypt ECB", [&] { peers.Gcrypt(peers.gcryEcb, data); }});
#endif
  PrintCsv(
      "encrypt", size, std::string("Qor_enc1 ") + qor::blowfish_kernels::ActiveKernel().name,
      [&] { session.Encrypt(data); }, rows);
}

// sCRYPT_InitialisePrivateKey with a key no session holds against each
// peer's key setting, the same key bytes.
void KeySettingCsv(Peers& peers) {
  NewKeySetter setKey;
  std::vector<CsvPeer> rows = {
      {"OpenSSL BF_set_key", [&] { peers.OpenSslSetKey(); }},
      {"nettle blowfish_set_key", [&] { peers.NettleSetKey(); }},
  };
#if QOR_BENCH_HAVE_GCRYPT
  rows.push_back({"libgcrypt setkey", [&] { peers.GcryptSetKey(); }});
#endif
  PrintCsv("key", kKeyLength, "Qor_enc1", std::ref(setKey), rows);
}

void TwoThreads() {
  g_threadCpuTime = false;
  std::printf("\nTwo threads on two sessions against one thread, same work in total\n");
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
    std::printf("  skipped: this process may run on fewer than two cores (taskset?)\n");
    return;
  }
  for (const std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
    const Bytes data = RandomBytes(size);
    const Session first;
    const Session second;
    const int calls = std::max(8, static_cast<int>((64u << 20) / size / 4));
    const auto oneThread = [&] {
      for (int i = 0; i < calls; ++i) first.Encrypt(data);
    };
    const auto twoThreads = [&] {
      std::thread helper([&] {
        for (int i = 0; i < calls / 2; ++i) second.Encrypt(data);
      });
      for (int i = 0; i < calls - calls / 2; ++i) first.Encrypt(data);
      helper.join();
    };
    // Here "ours" is the two-thread run: the ratio is the speed-up.
    const Ratio r = Compare(twoThreads, oneThread);
    PrintRow(std::to_string(size) + "-byte calls, 2 threads", "1 thread", r, "");
  }
}

void ManySessionsMemory() {
  std::printf("\nMemory of 100,000 sessions under one key\n");
  constexpr int kSessions = 100000;
  std::vector<std::int32_t> handles;
  handles.reserve(kSessions);
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < kSessions; ++i) {
    const std::int32_t handle = sCRYPT_Open();
    if (handle == 0 || sCRYPT_InitialisePrivateKey(handle, kKey) == 0) std::abort();
    handles.push_back(handle);
  }
  const std::size_t after = mallinfo2().uordblks;
  std::printf("  heap in use grew by %.1f MB (%.0f bytes a session)\n", static_cast<double>(after - before) / 1e6,
              static_cast<double>(after - before) / kSessions);
  for (const std::int32_t handle : handles) sCRYPT_Close(handle);
}

}  // namespace

int main(int argc, char** argv) {
  bool onlyThreads = false;
  bool onlyBulk = false;
  bool onlyOffsets = false;
  bool keySettingCsv = false;
  long long callSize = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--call-size") == 0 && i + 1 < argc) callSize = std::atoll(argv[++i]);
    if (std::strcmp(argv[i], "--key-setting") == 0) keySettingCsv = true;
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) g_rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--threads") == 0) onlyThreads = true;
    if (std::strcmp(argv[i], "--bulk") == 0) onlyBulk = true;
    if (std::strcmp(argv[i], "--offsets") == 0) onlyOffsets = true;
    if (std::strcmp(argv[i], "--cpu-time") == 0) g_threadCpuTime = true;
  }
  if (callSize >= 0 || keySettingCsv) {
    // Whole blocks only, so that every peer encrypts exactly the call's bytes.
    if (!keySettingCsv && (callSize < 8 || callSize % 8 != 0 || callSize > (1 << 30))) {
      std::fprintf(stderr, "--call-size takes a multiple of 8 bytes up to 1 GiB\n");
      return 2;
    }
    Peers peers;
    if (keySettingCsv) {
      KeySettingCsv(peers);
    } else {
      CallSizeCsv(peers, static_cast<std::size_t>(callSize));
    }
    return 0;
  }
  std::printf(
      "Ratios are peer time / our time (higher: ours faster), median of %d rounds "
      "[lowest .. highest].\n",
      g_rounds);
  if (onlyThreads) {
    TwoThreads();
    return 0;
  }
  Peers peers;
  if (onlyOffsets) {
    BulkOffsets(peers);
    return 0;
  }
  BulkThroughput(peers);
  if (onlyBulk) return 0;
  SmallCalls(peers);
  KeySetting(peers);
  ManySessionsMemory();
  TwoThreads();
  return 0;
}
