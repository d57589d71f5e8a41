#include "support/process_exit.h"

#if defined(_WIN32)

#include <atomic>

namespace qor {
namespace {
constinit std::atomic<bool> g_processEnding{false};
}  // namespace

bool ProcessIsEnding() noexcept { return g_processEnding.load(std::memory_order_acquire); }

void NoteProcessEnding() noexcept { g_processEnding.store(true, std::memory_order_release); }

}  // namespace qor

#endif
