// The key schedule on AVX-512 VBMI processors, with no table index and no
// branch taken from the key: the 521 encipherments run through the
// sixteen-lane VBMI rounds (blowfish_vbmi_lanes.h) over the byte planes,
// which are kept up to date as the schedule rewrites the S-boxes. Every store
// goes to a place that follows from the loop counters; only the values are
// secret. One block is enciphered at a time, each depending on the last, so
// only lane 0 carries the schedule (the other lanes compute the same words).
//
// A cache attack on Blowfish's key schedule reads its S-box look-ups during
// this expansion, once: this is the code it would watch.
#include "cipher/blowfish_kernels.h"

#if QOR_CIPHER_X86_KERNELS

#include "cipher/blowfish_key_schedule.h"
#include "cipher/blowfish_vbmi_lanes.h"

namespace qor::blowfish_kernels {

namespace {

using namespace blowfish_lanes;

// Rewrites box `Box` pair by pair, box `Held` looked up in registers.
template <int Box, int Held>
QOR_VBMI_LANES_INLINE void ExpandBox(BlowfishPreparedKey& prepared, BoxRegisters& held, __m512i (&left)[1],
                                     __m512i (&right)[1]) {
  LoadBox(prepared.sboxBytePlanes[Held], held);
  for (int j = 0; j < 256; j += 2) {
    RunNetwork<1, false, Held>(prepared.sboxBytePlanes, held, prepared.schedule.P, left, right);
    const std::uint32_t l = LaneZero(left[0]);
    const std::uint32_t r = LaneZero(right[0]);
    prepared.schedule.S[Box][j] = l;
    prepared.schedule.S[Box][j + 1] = r;
    blowfish_detail::SetPlaneBytes(prepared, Box, j, l);
    blowfish_detail::SetPlaneBytes(prepared, Box, j + 1, r);
  }
}

}  // namespace

QOR_KERNEL_ENTRY QOR_VBMI_LANES_TARGET void PrepareKeyAvx512Vbmi(BlowfishPreparedKey* prepared, const std::uint8_t* key,
                                                                 std::int16_t keyLength) noexcept {
  BlowfishSchedule& s = prepared->schedule;
  blowfish_detail::StartSchedule(s, key, keyLength);
  for (int box = 0; box < 4; ++box) {
    for (int entry = 0; entry < 256; ++entry) {
      blowfish_detail::SetPlaneBytes(*prepared, box, entry, s.S[box][entry]);
    }
  }

  // While box b is being rewritten the other boxes stay as they are, so one
  // of them is kept in registers (the next one); during the P phase, box 0.
  __m512i left[1] = {_mm512_setzero_si512()};
  __m512i right[1] = {_mm512_setzero_si512()};
  BoxRegisters held;
  LoadBox(prepared->sboxBytePlanes[0], held);
  for (int j = 0; j < 18; j += 2) {
    RunNetwork<1, false, 0>(prepared->sboxBytePlanes, held, s.P, left, right);
    s.P[j] = LaneZero(left[0]);
    s.P[j + 1] = LaneZero(right[0]);
  }
  ExpandBox<0, 1>(*prepared, held, left, right);
  ExpandBox<1, 2>(*prepared, held, left, right);
  ExpandBox<2, 3>(*prepared, held, left, right);
  ExpandBox<3, 0>(*prepared, held, left, right);
}

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
