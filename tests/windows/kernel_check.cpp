// Every bulk kernel this processor supports, run in a Windows build of the
// cipher code (linked in, not loaded): the mingw builds have no GoogleTest
// and no OpenSSL, so the checks are plain comparisons against the portable
// kernel and the checked-in known answers (computed by OpenSSL). The vector
// kernels must also survive the Windows stack, which GCC does not align for
// 32- and 64-byte vectors: on x86-64 it is 16-byte aligned, and on 32-bit x86
// only 4-byte, so there every kernel is also entered through a trampoline
// that puts ESP at each of 0, 4, 8 and 12 mod 16.
//
//   kernel_check.exe        prints each kernel's checks and "N passed, N failed"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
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

#if defined(__i386__)
// CallShifted(fn, key, in, out, blocks, offset) calls fn(key, in, out, blocks)
// (cdecl) with ESP at fn's first instruction equal to `offset` mod 16, and
// returns what fn left in EAX. StackProbe returns its own ESP at entry, so a
// check can confirm the trampoline does what it says.
extern "C" std::uint32_t CallShifted(kernels::BlockFunction fn, const qor::BlowfishPreparedKey* key,
                                     const std::uint8_t* input, std::uint8_t* output,
                                     std::size_t blocks, std::uint32_t offset) asm("qor_call_shifted");
extern "C" void StackProbe(const qor::BlowfishPreparedKey& key, const std::uint8_t* input,
                           std::uint8_t* output, std::size_t blocks) noexcept asm("qor_stack_probe");
__asm__(
    ".text\n"
    ".globl qor_call_shifted\n"
    "qor_call_shifted:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $64, %esp\n"
    // ESP at the call is the callee's entry ESP + 4 (the return address).
    "  movl 28(%ebp), %ecx\n"
    "  andl $12, %ecx\n"
    "  leal 4(%esp, %ecx), %esp\n"
    "  movl 12(%ebp), %edx\n"
    "  movl %edx, 0(%esp)\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %edx, 4(%esp)\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %edx, 8(%esp)\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %edx, 12(%esp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n"
    ".globl qor_stack_probe\n"
    "qor_stack_probe:\n"
    "  movl %esp, %eax\n"
    "  ret\n");
constexpr std::uint32_t kStackOffsets[] = {0, 4, 8, 12};
#endif

// How a check reaches the kernel under test: through the buffer path (the
// active kernel, the compiler's own stack), or straight into its block
// function with the stack pointer at a chosen offset mod 16 (32-bit x86).
struct Entry {
  const kernels::Kernel* kernel = nullptr;  // null: the buffer path
  std::uint32_t stackOffset = 0;
};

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

// `input` enciphered or deciphered as `entry` reaches the kernel, on heap
// blocks of exact size. Straight into a block function, the input is
// zero-filled to whole blocks first and both blocks sit one byte off the
// allocator's alignment.
Bytes Run(const Entry& entry, bool encrypt, const qor::BlowfishPreparedKey& key,
          const Bytes& input) {
  auto in = std::make_unique<std::uint8_t[]>(Rounded(input.size()) + 1);
  std::copy(input.begin(), input.end(), in.get() + 1);
  Bytes out(Rounded(input.size()));
  if (entry.kernel == nullptr) {
    (encrypt ? qor::BlowfishEncryptInto : qor::BlowfishDecryptInto)(key, in.get() + 1,
                                                                     input.size(), out.data());
    return out;
  }
  std::fill(in.get() + 1 + input.size(), in.get() + 1 + Rounded(input.size()), std::uint8_t{0});
  auto unaligned = std::make_unique<std::uint8_t[]>(out.size() + 1);
  const kernels::BlockFunction fn = encrypt ? entry.kernel->encrypt : entry.kernel->decrypt;
#if defined(__i386__)
  CallShifted(fn, &key, in.get() + 1, unaligned.get() + 1, out.size() / 8, entry.stackOffset);
#else
  fn(key, in.get() + 1, unaligned.get() + 1, out.size() / 8);
#endif
  std::copy(unaligned.get() + 1, unaligned.get() + 1 + out.size(), out.begin());
  return out;
}

void CheckKnownAnswers(const Entry& entry) {
  for (const auto& row : qor::test::kCipherKnownAnswers) {
    qor::check::Trace() = row.name;
    const auto key = Prepare(row.key, static_cast<std::size_t>(row.keyLength));
    const Bytes plain(row.plaintext, row.plaintext + row.plaintextLength);
    const Bytes cipher(row.ciphertext, row.ciphertext + row.ciphertextLength);
    CHECK(Run(entry, true, *key, plain) == cipher);
    Bytes padded = plain;
    padded.resize(cipher.size(), 0);
    CHECK(Run(entry, false, *key, cipher) == padded);
  }
}

void CheckEveryLength(const Entry& entry) {
  Stream stream;
  for (std::size_t length = 0; length <= 1100; ++length) {
    qor::check::Trace() = "length " + std::to_string(length);
    const Bytes keyBytes = stream.Take(length % 81 + 1);
    const auto key = Prepare(keyBytes.data(), length % 81);
    const Bytes plain = stream.Take(length);
    const Bytes cipher = Run(entry, true, *key, plain);
    CHECK(cipher == Portable(true, *key, plain));
    Bytes padded = plain;
    padded.resize(Rounded(length), 0);
    CHECK(Run(entry, false, *key, cipher) == padded);
    const Bytes shortened(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(length));
    CHECK(Run(entry, false, *key, shortened) == Portable(false, *key, shortened));
  }
}

void CheckOneMebibyte(const Entry& entry) {
  Stream stream;
  const Bytes keyBytes = stream.Take(24);
  const auto key = Prepare(keyBytes.data(), keyBytes.size());
  qor::check::Trace() = "1 MiB";
  const Bytes large = stream.Take(std::size_t{1} << 20);
  const Bytes largeCipher = Run(entry, true, *key, large);
  CHECK(largeCipher == Portable(true, *key, large));
  CHECK(Run(entry, false, *key, largeCipher) == large);
}

// The buffer path only: input and output at many offsets, and in place.
void CheckUnalignedAndInPlace() {
  Stream stream;
  const Bytes keyBytes = stream.Take(24);
  const auto key = Prepare(keyBytes.data(), keyBytes.size());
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
  // The harness keeps each case's name as a pointer: the strings live here
  // (a deque never moves its elements).
  std::deque<std::string> names;
  const auto add = [&names](const std::string& name, std::function<void()> body) {
    names.push_back(name);
    qor::check::Registrar(names.back().c_str(), std::move(body));
  };
  for (const kernels::Kernel* kernel : kernels::SupportedKernels()) {
    const std::string suffix = std::string(", ") + kernel->name;
    const Entry bufferPath;
    add("known answers" + suffix, [kernel, bufferPath] {
      kernels::UseKernelForTesting(kernel);
      CheckKnownAnswers(bufferPath);
    });
    add("every length 0-1100" + suffix, [kernel, bufferPath] {
      kernels::UseKernelForTesting(kernel);
      CheckEveryLength(bufferPath);
    });
    add("1 MiB, unaligned, in place" + suffix, [kernel, bufferPath] {
      kernels::UseKernelForTesting(kernel);
      CheckOneMebibyte(bufferPath);
      CheckUnalignedAndInPlace();
    });
#if defined(__i386__)
    for (const std::uint32_t offset : kStackOffsets) {
      const Entry shifted{kernel, offset};
      add("entered with ESP = " + std::to_string(offset) + " mod 16: known answers, every length "
          "0-1100, 1 MiB, unaligned" + suffix,
          [shifted] {
            const auto entryStack = CallShifted(StackProbe, nullptr, nullptr, nullptr, 0,
                                                shifted.stackOffset);
            CHECK(entryStack % 16 == shifted.stackOffset);
            CheckKnownAnswers(shifted);
            CheckEveryLength(shifted);
            CheckOneMebibyte(shifted);
          });
    }
#endif
  }
  const int status = qor::check::RunAll();
  kernels::UseKernelForTesting(nullptr);
  return status;
}
