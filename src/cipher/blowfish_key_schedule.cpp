#include "cipher/blowfish_key_schedule.h"

#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_rounds.h"

namespace qor {

void BlowfishSetKey(BlowfishSchedule* schedule, const std::uint8_t* key, std::int16_t keyLength) {
  BlowfishSchedule& s = *schedule;
  blowfish_detail::StartSchedule(s, key, keyLength);

  // Each encipherment sees every word stored before it, so the expansion
  // must run in this exact order over the live schedule.
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (int j = 0; j < 18; j += 2) {
    blowfish_detail::RunLanes<1, false>(s, &left, &right);
    s.P[j] = left;
    s.P[j + 1] = right;
  }
  for (auto& box : s.S) {
    for (int j = 0; j < 256; j += 2) {
      blowfish_detail::RunLanes<1, false>(s, &left, &right);
      box[j] = left;
      box[j + 1] = right;
    }
  }
}

namespace blowfish_kernels {

// The schedule through the table-indexing rounds, then its byte planes.
void PrepareKeyPortable(BlowfishPreparedKey* prepared, const std::uint8_t* key, std::int16_t keyLength) noexcept {
  BlowfishSetKey(&prepared->schedule, key, keyLength);
  for (int box = 0; box < 4; ++box) {
    for (int entry = 0; entry < 256; ++entry) {
      blowfish_detail::SetPlaneBytes(*prepared, box, entry, prepared->schedule.S[box][entry]);
    }
  }
}

}  // namespace blowfish_kernels

void BlowfishPrepareKey(BlowfishPreparedKey* prepared, const std::uint8_t* key, std::int16_t keyLength) {
  blowfish_kernels::ActiveKernel().prepare(prepared, key, keyLength);
}

}  // namespace qor
