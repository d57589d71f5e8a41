// GoogleTest's port customisation for the mingw builds (copied over
// gtest/internal/custom/gtest-port.h in the build's copy of the GoogleTest
// sources; tests/CMakeLists.txt). The win32 thread model's C++ library has
// no std::mutex or std::condition_variable, on which GoogleTest builds only
// its Notification; everything else it locks with Windows' own critical
// sections. This Notification waits on an atomic flag instead: GoogleTest
// uses it only to start threads of its own, which these tests never make.
#ifndef QOR_TESTS_WINDOWS_GOOGLETEST_CUSTOM_PORT_H_
#define QOR_TESTS_WINDOWS_GOOGLETEST_CUSTOM_PORT_H_

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal

#endif  // QOR_TESTS_WINDOWS_GOOGLETEST_CUSTOM_PORT_H_
