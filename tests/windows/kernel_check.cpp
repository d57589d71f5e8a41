// Every bulk kernel this processor supports, run in a Windows build of the
// cipher code (linked in, not loaded): the mingw builds have no GoogleTest
// and no OpenSSL, so the checks are plain comparisons against the portable
// kernel and the checked-in known answers (computed by OpenSSL). On x86-64
// Windows the vector kernels must also survive the stack there, which GCC
// does not align for 32- and 64-byte vectors.
//
//   kernel_check.exe        prints each kernel's checks and "N passed, N failed"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "cipher/known_answers.h"
#include "mini_check.h"

namespace {

namespace kernels = qor::blowfish_kernels;
using Bytes = std::vector<std::uint8_t>;

std::size_t Rounded(std::size_t length) { return (length + 7) / 8 * 8; }

// A fixed xorshift stream, the same bytes on every run.
struct Stream {
  std::uint32_t state = 0x2545F491u;
  std::uint8_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<std::uint8_t>(state >> 24);
  }
  Bytes Take(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = Next();
    return out;
  }
};

std::unique_ptr<qor::BlowfishPreparedKey> Prepare(const std::uint8_t* key, std::size_t length) {
  auto prepared = std::make_unique<qor::BlowfishPreparedKey>();
  qor::BlowfishPrepareKey(prepared.get(), key, qor::ScheduleKeyLength(length));
  return prepared;
}

// The portable kernel over the zero-filled blocks: the reference.
Bytes Portable(bool encrypt, const qor::BlowfishPreparedKey& key, Bytes data) {
  data.resize(Rounded(data.size()), 0);
  Bytes out(data.size());
  (encrypt ? kernels::kPortable.encrypt : kernels::kPortable.decrypt)(key, data.data(), out.data(),
                                                                       data.size() / 8);
  return out;
}

// The buffer path with the active kernel, on heap blocks of exact size.
Bytes Run(bool encrypt, const qor::BlowfishPreparedKey& key, const Bytes& input) {
  auto in = std::make_unique<std::uint8_t[]>(input.size() + 1);
  std::copy(input.begin(), input.end(), in.get());
  Bytes out(Rounded(input.size()));
  (encrypt ? qor::BlowfishEncryptInto : qor::BlowfishDecryptInto)(key, in.get(), input.size(),
                                                                   out.data());
  return out;
}

void CheckKnownAnswers() {
  for (const auto& row : qor::test::kCipherKnownAnswers) {
    qor::check::Trace() = row.name;
    const auto key = Prepare(row.key, static_cast<std::size_t>(row.keyLength));
    const Bytes plain(row.plaintext, row.plaintext + row.plaintextLength);
    const Bytes cipher(row.ciphertext, row.ciphertext + row.ciphertextLength);
    CHECK(Run(true, *key, plain) == cipher);
    Bytes padded = plain;
    padded.resize(cipher.size(), 0);
    CHECK(Run(false, *key, cipher) == padded);
  }
}

void CheckEveryLength() {
  Stream stream;
  for (std::size_t length = 0; length <= 1100; ++length) {
    qor::check::Trace() = "length " + std::to_string(length);
    const Bytes keyBytes = stream.Take(length % 81 + 1);
    const auto key = Prepare(keyBytes.data(), length % 81);
    const Bytes plain = stream.Take(length);
    const Bytes cipher = Run(true, *key, plain);
    CHECK(cipher == Portable(true, *key, plain));
    Bytes padded = plain;
    padded.resize(Rounded(length), 0);
    CHECK(Run(false, *key, cipher) == padded);
    const Bytes shortened(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(length));
    CHECK(Run(false, *key, shortened) == Portable(false, *key, shortened));
  }
}

void CheckLargeUnalignedAndInPlace() {
  Stream stream;
  const Bytes keyBytes = stream.Take(24);
  const auto key = Prepare(keyBytes.data(), keyBytes.size());

  qor::check::Trace() = "1 MiB";
  const Bytes large = stream.Take(std::size_t{1} << 20);
  const Bytes largeCipher = Run(true, *key, large);
  CHECK(largeCipher == Portable(true, *key, large));
  CHECK(Run(false, *key, largeCipher) == large);

  constexpr std::size_t kLength = 1021;
  const Bytes plain = stream.Take(kLength);
  const Bytes expected = Portable(true, *key, plain);
  for (std::size_t offset = 1; offset < 64; offset += 7) {
    qor::check::Trace() = "offset " + std::to_string(offset);
    Bytes in(offset + kLength);
    Bytes out(offset + 3 + Rounded(kLength));
    std::copy(plain.begin(), plain.end(), in.begin() + static_cast<std::ptrdiff_t>(offset));
    qor::BlowfishEncryptInto(*key, in.data() + offset, kLength, out.data() + offset + 3);
    CHECK(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<std::ptrdiff_t>(offset + 3)));
  }

  qor::check::Trace() = "in place";
  Bytes buffer = plain;
  buffer.resize(Rounded(kLength), 0);
  qor::BlowfishEncryptInto(*key, buffer.data(), kLength, buffer.data());
  CHECK(buffer == expected);
  qor::BlowfishDecryptInto(*key, buffer.data(), buffer.size(), buffer.data());
  Bytes padded = plain;
  padded.resize(Rounded(kLength), 0);
  CHECK(buffer == padded);
}

}  // namespace

int main() {
  std::printf("AVX2: %s, AVX-512F: %s, AVX-512 VBMI: %s\n", kernels::CpuHasAvx2() ? "yes" : "no",
              kernels::CpuHasAvx512F() ? "yes" : "no", kernels::CpuHasAvx512Vbmi() ? "yes" : "no");
  // The harness keeps each case's name as a pointer: the strings live here.
  const auto supported = kernels::SupportedKernels();
  std::vector<std::string> names;
  names.reserve(3 * supported.size());
  const auto add = [&names](const std::string& name, std::function<void()> body) {
    names.push_back(name);
    qor::check::Registrar(names.back().c_str(), std::move(body));
  };
  for (const kernels::Kernel* kernel : supported) {
    const std::string suffix = std::string(", ") + kernel->name;
    add("known answers" + suffix, [kernel] {
      kernels::UseKernelForTesting(kernel);
      CheckKnownAnswers();
    });
    add("every length 0-1100" + suffix, [kernel] {
      kernels::UseKernelForTesting(kernel);
      CheckEveryLength();
    });
    add("1 MiB, unaligned, in place" + suffix, [kernel] {
      kernels::UseKernelForTesting(kernel);
      CheckLargeUnalignedAndInPlace();
    });
  }
  const int status = qor::check::RunAll();
  kernels::UseKernelForTesting(nullptr);
  return status;
}
