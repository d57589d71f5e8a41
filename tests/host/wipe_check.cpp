// Deciphered plaintext must not stay behind in memory the module gives back
// to the heap: not in a buffer the host releases, not in one it forgot and the
// unload releases. This program puts its own free() in front of the C
// library's, so every block the module releases passes through it, and looks
// in each for the plaintext while the module releases its buffers.
//
// Runs only without sanitizers: they bring their own allocator.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mini_check.h"
#include "qor_module.h"

extern "C" void __libc_free(void* block);

namespace {

// Random-looking, so that nothing but a copy of it can match.
constexpr std::uint8_t kPlain[64] = {0x3b, 0x91, 0xc4, 0x07, 0xee, 0x52, 0x1d, 0xa8, 0x66, 0xf0, 0x2c, 0x7b, 0x95,
                                     0x48, 0xd3, 0x0a, 0xb7, 0x14, 0x6e, 0xc9, 0x83, 0x3f, 0xfa, 0x21, 0x5c, 0xe6,
                                     0x99, 0x04, 0x72, 0xad, 0x38, 0xdb, 0x10, 0x8e, 0x47, 0xf5, 0x2a, 0xbc, 0x61,
                                     0x9d, 0xc0, 0x35, 0xe8, 0x7f, 0x06, 0xa1, 0x5b, 0xd4, 0x89, 0x23, 0xfe, 0x6a,
                                     0xb1, 0x4c, 0x97, 0x0e, 0xe3, 0x78, 0x2f, 0xc6, 0x51, 0x9a, 0x0d, 0xb4};

bool g_watching = false;
int g_blocksHoldingPlaintext = 0;
int g_blocksSeen = 0;

bool HoldsPlaintext(const void* block) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::size_t size = malloc_usable_size(const_cast<void*>(block));
  // Any 16 bytes of the plaintext in a row count.
  for (std::size_t at = 0; at + 16 <= size; ++at) {
    for (std::size_t from = 0; from + 16 <= sizeof kPlain; from += 8) {
      if (std::memcmp(bytes + at, kPlain + from, 16) == 0) return true;
    }
  }
  return false;
}

const char* g_modulePath = nullptr;

}  // namespace

extern "C" void free(void* block) {
  if (block != nullptr && g_watching) {
    ++g_blocksSeen;
    if (HoldsPlaintext(block)) ++g_blocksHoldingPlaintext;
  }
  __libc_free(block);
}

// The checks are steps of one sequence, each named in the trace before it
// runs (the trace's string is set outside the watch, whose free() counts
// every block).
TEST_CASE(PlaintextIsWipedBeforeTheModuleFreesIt) {
  // The watch itself must see plaintext where there is some.
  qor::check::Trace() = "the watch finds plaintext in a block freed unwiped";
  auto* control = static_cast<std::uint8_t*>(std::malloc(sizeof kPlain));
  std::memcpy(control, kPlain, sizeof kPlain);
  g_watching = true;
  std::free(control);
  g_watching = false;
  CHECK(g_blocksHoldingPlaintext == 1);
  g_blocksHoldingPlaintext = 0;

  qor::check::Trace() = "module loaded";
  auto* module = new qor::host::LoadedModule;
  CHECK(module->Load(g_modulePath));
  if (!module->IsLoaded()) {
    std::fprintf(stderr, "%s\n", module->Error().c_str());
    delete module;
    return;
  }
  const auto& fn = module->Fn();
  qor::check::Trace() = "session keyed";
  const std::int32_t handle = fn.Open();
  CHECK(handle != 0 && fn.InitialisePrivateKey(handle, "wipe check") != 0);

  static std::uint8_t cipher[sizeof kPlain];
  std::uint8_t* buffer = nullptr;
  std::int32_t length = 0;
  qor::check::Trace() = "enciphered, ciphertext released";
  CHECK(fn.EncryptData(handle, kPlain, sizeof kPlain, &buffer, &length) != 0 && length == sizeof kPlain);
  std::memcpy(cipher, buffer, sizeof cipher);
  CHECK(fn.FreeBuffer(handle, buffer) == 1);

  qor::check::Trace() = "deciphered, the plaintext buffer released with no plaintext in it";
  CHECK(fn.DecryptData(handle, cipher, sizeof cipher, &buffer, &length) != 0 &&
        std::memcmp(buffer, kPlain, sizeof kPlain) == 0);
  g_watching = true;
  const bool released = fn.FreeBuffer(handle, buffer) == 1;
  g_watching = false;
  CHECK(released && g_blocksSeen > 0);
  CHECK(g_blocksHoldingPlaintext == 0);

  qor::check::Trace() = "deciphered again, the buffer left with the module for the unload";
  std::uint8_t* forgotten = nullptr;
  CHECK(fn.DecryptData(handle, cipher, sizeof cipher, &forgotten, &length) != 0 &&
        std::memcmp(forgotten, kPlain, sizeof kPlain) == 0);
  g_blocksSeen = 0;
  g_watching = true;
  module->Unload();
  g_watching = false;
  CHECK(g_blocksSeen > 0);
  CHECK(g_blocksHoldingPlaintext == 0);
  delete module;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-MODULE\n", argv[0]);
    return 2;
  }
  g_modulePath = argv[1];
  return qor::check::RunAll();
}
