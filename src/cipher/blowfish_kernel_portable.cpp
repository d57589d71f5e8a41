// The portable kernel: plain C++ that runs several independent blocks side by
// side through the network, so their chains of dependent table look-ups
// overlap in the processor. It computes exactly what the one-block network
// does, lane by lane.
#include <cstddef>
#include <cstdint>

#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_rounds.h"
#include "support/byte_order.h"
#include "support/secure_wipe.h"

namespace qor::blowfish_kernels {
namespace {

// Five lanes measured fastest with GCC 12 -O2 on an AMD EPYC, both as x86-64
// code (3.3x OpenSSL's BF_ecb_encrypt against 3.0x for four, 3.2x for six,
// 2.9x for eight: beyond five the lanes no longer fit the registers) and as
// 32-bit x86 code with its eight registers (four to eight lanes within 3% of
// each other, five among the best), so one width serves every target.
constexpr std::size_t kLanes = 5;

template <bool Backward, std::size_t Lanes>
const std::uint8_t* RunGroups(const BlowfishSchedule& schedule, const std::uint8_t* input, std::uint8_t*& output,
                              std::size_t groups, std::uint32_t* left, std::uint32_t* right) noexcept {
  for (std::size_t g = 0; g < groups; ++g) {
    QOR_UNROLL_LANES for (std::size_t k = 0; k < Lanes; ++k) {
      left[k] = LoadLittleEndian32(input + k * kBlockBytes);
      right[k] = LoadLittleEndian32(input + k * kBlockBytes + 4);
    }
    blowfish_detail::RunLanes<Lanes, Backward>(schedule, left, right);
    QOR_UNROLL_LANES for (std::size_t k = 0; k < Lanes; ++k) {
      StoreLittleEndian32(output + k * kBlockBytes, left[k]);
      StoreLittleEndian32(output + k * kBlockBytes + 4, right[k]);
    }
    input += Lanes * kBlockBytes;
    output += Lanes * kBlockBytes;
  }
  return input;
}

template <bool Backward>
void RunBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input, std::uint8_t* output,
               std::size_t blocks) noexcept {
  std::uint32_t left[kLanes] = {};
  std::uint32_t right[kLanes] = {};
  input = RunGroups<Backward, kLanes>(key.schedule, input, output, blocks / kLanes, left, right);
  RunGroups<Backward, 1>(key.schedule, input, output, blocks % kLanes, left, right);
  SecureWipe(left, sizeof left);
  SecureWipe(right, sizeof right);
}

}  // namespace

const Kernel kPortable = {"portable", RunBlocks<false>, RunBlocks<true>, PrepareKeyPortable};

}  // namespace qor::blowfish_kernels
