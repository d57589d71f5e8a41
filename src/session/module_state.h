// Whether the module's teardown has begun: at unload, or when exit() runs the
// module's static destructors (module_state.cpp). Set once, before any state
// is released. The session map and the key registry read it under their own
// locks, which the teardown takes only after setting it, so a call that
// reads it clear holds a lock the teardown still has to wait for, and every
// call after the teardown meets it set and is turned away.
#pragma once

#include <atomic>

namespace qor {

extern std::atomic<bool> g_moduleTornDown;

inline bool ModuleTornDown() noexcept { return g_moduleTornDown.load(std::memory_order_acquire); }

}  // namespace qor
