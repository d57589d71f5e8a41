// What every form of the key schedule shares: the starting state, and the
// byte-plane copy of the S-boxes that the VBMI kernels read.
#pragma once

#include <cstdint>
#include <cstring>

#include "cipher/blowfish.h"

namespace qor::blowfish_detail {

// The S-boxes at their published values and the P-array taken from the key.
// The P-array starts at zero, not at pi as in published Blowfish, so each P
// word is simply the key word. Key words are big-endian and the byte index
// runs on across words; the signed compare makes a length <= 0 reuse key[0]
// for every byte, which is why key[0] must be readable even for length 0.
// Every address here follows from the length alone.
// Inline, so that the constant-time schedule's machine code holds it whole
// where the check of that code reads it.
inline void StartSchedule(BlowfishSchedule& s, const std::uint8_t* key, std::int16_t keyLength) noexcept {
  std::memcpy(s.S, kBlowfishInitialSBoxes, sizeof s.S);
  const int n = keyLength;
  int i = 0;
  for (std::uint32_t& p : s.P) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | key[i];
      if (++i >= n) i = 0;
    }
    p = word;
  }
}

// Byte k of S-box word `entry`, into every plane of box `box`.
inline void SetPlaneBytes(BlowfishPreparedKey& prepared, int box, int entry, std::uint32_t word) noexcept {
  for (int k = 0; k < 4; ++k) {
    prepared.sboxBytePlanes[box][k][entry] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

}  // namespace qor::blowfish_detail
