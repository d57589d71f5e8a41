/*
 * Enciphers or deciphers one block's two halves in place by running the shared round network with
 * a single lane.
 */
#include "cipher/blowfish.h"
#include "cipher/blowfish_rounds.h"

namespace qor {

void BlowfishEncryptBlock(const BlowfishSchedule* schedule, std::uint32_t& left,
                          std::uint32_t& right) {
  blowfish_detail::RunLanes<1, false>(*schedule, &left, &right);
}

void BlowfishDecryptBlock(const BlowfishSchedule* schedule, std::uint32_t& left,
                          std::uint32_t& right) {
  // The true flag selects the deciphering direction of the same network.
  blowfish_detail::RunLanes<1, true>(*schedule, &left, &right);
}

}  // namespace qor
