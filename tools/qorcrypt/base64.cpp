// Ciphertext as text (RFC 4648 base64, lines of 64 characters), written and
// read a chunk at a time, so the streaming path keeps its flat memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qorcrypt.h"

namespace qorcrypt {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character; -1 for one outside the alphabet.
int CharacterValue(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends the base64 of up to 48 bytes and a newline.
void AppendLine(std::string& text, std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (count > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
    if (count > 2) group |= bytes[at + 2];
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += count > 1 ? kAlphabet[group >> 6 & 63] : '=';
    text += count > 2 ? kAlphabet[group & 63] : '=';
  }
  text += '\n';
}

}  // namespace

void Base64Encoder::Write(std::span<const std::uint8_t> bytes) {
  m_text.clear();
  if (m_carried > 0) {
    const std::size_t taken = std::min(bytes.size(), kLineBytes - m_carried);
    std::memcpy(m_line + m_carried, bytes.data(), taken);
    m_carried += taken;
    bytes = bytes.subspan(taken);
    if (m_carried < kLineBytes) return;
    AppendLine(m_text, std::span(m_line, kLineBytes));
    m_carried = 0;
  }
  for (; bytes.size() >= kLineBytes; bytes = bytes.subspan(kLineBytes)) AppendLine(m_text, bytes.first(kLineBytes));
  std::memcpy(m_line, bytes.data(), bytes.size());
  m_carried = bytes.size();
  m_output.Write(std::span(reinterpret_cast<const std::uint8_t*>(m_text.data()), m_text.size()));
}

void Base64Encoder::Finish() {
  if (m_carried == 0) return;
  m_text.clear();
  AppendLine(m_text, std::span(m_line, m_carried));
  m_carried = 0;
  m_output.Write(std::span(reinterpret_cast<const std::uint8_t*>(m_text.data()), m_text.size()));
}

std::size_t Base64Decoder::Decode(std::span<std::uint8_t> into, const ReadText& read) {
  std::size_t filled = 0;
  const auto emit = [&](std::uint8_t byte) {
    if (filled < into.size()) {
      into[filled++] = byte;
    } else {
      m_pending[m_pendingLength++] = byte;
    }
  };
  for (;;) {
    for (; m_pendingAt < m_pendingLength && filled < into.size(); ++m_pendingAt)
      into[filled++] = m_pending[m_pendingAt];
    if (m_pendingAt == m_pendingLength) m_pendingAt = m_pendingLength = 0;
    if (filled == into.size() || m_ended) return filled;
    // No more characters than the wanted bytes take, so that a pipe is not
    // waited on for text beyond them; each group of 4 gives 3 bytes, and at
    // most 2 of those are left over for the next call.
    const std::size_t wanted = into.size() - filled;
    const std::size_t characters = std::min<std::size_t>((wanted + 2) / 3 * 4 - m_groupLength, m_text.size());
    const std::size_t got = read(std::span(m_text.data(), characters));
    if (got == 0) {
      m_ended = true;
      if (m_groupLength != 0) Fail("the base64 input " + m_name + " ends inside a group of 4 characters");
      continue;
    }
    for (std::size_t at = 0; at < got; ++at, ++m_offset) {
      const std::uint8_t c = m_text[at];
      if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
      const int value = CharacterValue(c);
      if (m_closed || (c == '=' ? m_groupLength < 2 : (value < 0 || m_equals > 0))) {
        char where[64];
        std::snprintf(where, sizeof where, " at offset %llu (byte 0x%02x)", static_cast<unsigned long long>(m_offset),
                      c);
        Fail(m_closed ? "the base64 input " + m_name + " goes on after its closing '='" + where
                      : "the input " + m_name + " is not base64 text" + where);
      }
      m_group = m_group << 6 | static_cast<std::uint32_t>(value < 0 ? 0 : value);
      m_equals += c == '=' ? 1 : 0;
      if (c != '=') m_lastDataOffset = m_offset;
      if (++m_groupLength < 4) continue;
      // The bits of the last character before '=' that no byte takes must
      // be zero (RFC 4648, 3.5): otherwise other text gives the same bytes,
      // so the text was not written by an encoder and may be damaged.
      if (m_equals > 0 && (m_group & (0xFFFFFFu >> (24 - 8 * m_equals))) != 0) {
        char where[64];
        std::snprintf(where, sizeof where, " at offset %llu", static_cast<unsigned long long>(m_lastDataOffset));
        Fail("the base64 input " + m_name + " is not canonical: the character before its '='" + where +
             " has unused low bits set");
      }
      emit(static_cast<std::uint8_t>(m_group >> 16));
      if (m_equals < 2) emit(static_cast<std::uint8_t>(m_group >> 8));
      if (m_equals < 1) emit(static_cast<std::uint8_t>(m_group));
      m_closed = m_equals > 0;
      m_group = 0;
      m_groupLength = 0;
      m_equals = 0;
    }
  }
}

}  // namespace qorcrypt
