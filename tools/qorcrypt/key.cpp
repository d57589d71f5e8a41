// Where the key comes from, and the rules it must meet before the module
// sees it: a zero-terminated byte string, so without a zero byte.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qorcrypt.h"

namespace qorcrypt {

void WipeSecret(void* data, std::size_t size) noexcept {
  // Each store goes through a volatile pointer, so none of them is dead.
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

namespace {

// A key file larger than this is surely the wrong file; the module would use
// at most 72 of its bytes anyway.
constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;
// The key schedule uses this many key bytes and ignores the rest.
constexpr std::size_t kKeyBytesUsed = 72;
// The module takes a key's length as a signed 16-bit number.
constexpr std::size_t kKeyLengthWraps = 32768;

SecretBytes ReadKeyFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) Fail("key file '" + path + "' is a directory");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) Fail("cannot open key file '" + path + "': " + std::strerror(errno));

  SecretBytes key(kMaxKeyFileSize + 1);
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
    if (key.Size() + got > kMaxKeyFileSize) {
      WipeSecret(block, sizeof block);
      Fail("key file '" + path + "' is larger than 1 MiB; is it the right file?");
    }
    key.Append(block, got);
  }
  WipeSecret(block, sizeof block);
  if (std::ferror(file.get()) != 0) Fail("cannot read key file '" + path + "': " + std::strerror(errno));
  if (const void* zero = std::memchr(key.Data(), 0, key.Size())) {
    Fail("key file '" + path + "' has a zero byte at offset " +
         std::to_string(static_cast<const char*>(zero) - key.Data()) +
         "; a key is a zero-terminated string and cannot contain one");
  }
  // Kept as it is: binary keys may well end in 0x0a. But `echo` adds one
  // without asking, which silently gives another key than `printf`.
  if (key.Size() > 0 && key.Data()[key.Size() - 1] == '\n') {
    std::fprintf(stderr,
                 "qorcrypt: warning: key file '%s' ends in a newline, which is part of the key; if it should "
                 "not be, write the file with printf instead of echo\n",
                 path.c_str());
  }
  return key;
}

SecretBytes CopyKey(const char* text) {
  const std::size_t size = std::strlen(text);
  SecretBytes key(size + 1);
  key.Append(text, size);
  return key;
}

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    WipeSecret(m_bytes.data(), m_bytes.size());
    m_bytes = std::move(other.m_bytes);
  }
  return *this;
}

SecretBytes::~SecretBytes() { WipeSecret(m_bytes.data(), m_bytes.size()); }

void SecretBytes::Append(const char* data, std::size_t size) {
  // Growing would move the bytes and free the old copy unwiped.
  if (m_bytes.size() + size > m_bytes.capacity()) Fail("internal error: key storage too small");
  m_bytes.insert(m_bytes.end(), data, data + size);
}

SecretBytes LoadKey(const Options& options) {
  std::optional<SecretBytes> loaded;
  switch (options.keySource) {
    case KeySource::kFile:
      loaded.emplace(ReadKeyFile(options.keyArgument));
      break;
    case KeySource::kEnvironment: {
      const char* value = std::getenv(options.keyArgument.c_str());
      if (value == nullptr) Fail("environment variable " + options.keyArgument + " (named by --key-env) is not set");
      loaded.emplace(CopyKey(value));
      break;
    }
    case KeySource::kText:
      loaded.emplace(CopyKey(options.keyText));
      // Shortens the time the key shows in the process list; it was visible
      // until now, which --help says.
      WipeSecret(options.keyText, std::strlen(options.keyText));
      break;
    case KeySource::kPrompt:
      // Typed twice for encryption: a typo there would lock the data away.
      loaded.emplace(PromptKey(options.command == Command::kEncrypt));
      break;
    case KeySource::kNone:
      Fail("no key given", ExitStatus::kUsage);
  }
  SecretBytes& key = *loaded;
  const std::size_t size = key.Size();
  if (size == 0) {
    std::fputs("qorcrypt: warning: the key is empty\n", stderr);
  } else if (size >= kKeyLengthWraps) {
    std::fprintf(stderr,
                 "qorcrypt: warning: the key is %zu bytes; the module takes the length modulo 2^16 as a "
                 "signed number, so this key acts as a much shorter one\n",
                 size);
  } else if (size > kKeyBytesUsed) {
    std::fprintf(stderr, "qorcrypt: warning: the key is %zu bytes; only the first %zu take part\n", size,
                 kKeyBytesUsed);
  }
  // Every source reserved one byte more than the key for the terminator.
  key.Append("", 1);
  return std::move(key);
}

}  // namespace qorcrypt
