// The module's prepared key as the cipher tests make it: on the heap (it is
// 8 KiB), from a 32-bit key count whose low 16 bits count, as the module
// narrows every length it hands the key schedule.
#pragma once

#include <cstdint>
#include <memory>

#include "cipher/blowfish.h"

namespace qor::test {

inline std::unique_ptr<BlowfishPreparedKey> PreparedKey(const std::uint8_t* key, std::int32_t keyLength) {
  auto prepared = std::make_unique<BlowfishPreparedKey>();
  BlowfishPrepareKey(prepared.get(), key, ScheduleKeyLength(static_cast<std::uint32_t>(keyLength)));
  return prepared;
}

}  // namespace qor::test
