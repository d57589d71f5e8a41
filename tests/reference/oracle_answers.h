// The bytes sCRYPT_EncryptData and sCRYPT_DecryptData must hand out, computed
// with the OpenSSL-based oracle (openssl_oracle.h), never with the module's
// own cipher: the answers the call model (tests/common/call_model.h) checks
// every data call against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/call_model.h"
#include "reference/openssl_oracle.h"

namespace qor::test {

class OracleAnswers final : public CipherAnswers {
 public:
  Bytes Encrypted(const std::string& key, const Bytes& input) override {
    return OracleEncrypt(Schedule(key), input.data(), input.size());
  }
  Bytes Decrypted(const std::string& key, const Bytes& input) override {
    Bytes padded(RoundedToBlocks(input.size()), 0);
    std::copy(input.begin(), input.end(), padded.begin());
    return OracleDecrypt(Schedule(key), padded.data(), padded.size());
  }

 private:
  // OpenSSL's schedule for a key string, made once per key.
  const BF_KEY& Schedule(const std::string& key) {
    const auto found = m_schedules.find(key);
    if (found != m_schedules.end()) return found->second;
    if (m_schedules.size() >= kMaxSchedules) m_schedules.clear();
    BF_KEY& schedule = m_schedules[key];
    OracleSetKey(&schedule, reinterpret_cast<const std::uint8_t*>(key.c_str()), static_cast<std::int32_t>(key.size()));
    return schedule;
  }

  static constexpr std::size_t kMaxSchedules = 256;
  std::map<std::string, BF_KEY> m_schedules;
};

}  // namespace qor::test
