// Talking to the person at the terminal: asking for a key without showing
// it, and telling whether output would land on a terminal. The key is read
// from the terminal itself (/dev/tty, CONIN$), never from standard input,
// which may carry the data.
#include <cstring>

#include "qorcrypt.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace qorcrypt {
namespace {

// A terminal line holds at most 4095 characters in canonical mode; a key
// that long is far past the 72 bytes the module reads anyway.
constexpr std::size_t kMaxTypedKey = 4096;
constexpr char kInterrupt = '\x03';  // Ctrl-C, read as a character while typing

#if defined(_WIN32)

// The console, with echo and Ctrl-C processing off while the key is typed
// (Ctrl-C then arrives as a character), restored on every way out.
class Console {
 public:
  Console() {
    m_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (m_in == INVALID_HANDLE_VALUE || m_out == INVALID_HANDLE_VALUE || !GetConsoleMode(m_in, &m_mode)) {
      Close();
      Fail("--key-prompt needs a console to type the key at");
    }
    const DWORD shown = ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    SetConsoleMode(m_in, (m_mode | ENABLE_LINE_INPUT) & ~shown);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() {
    SetConsoleMode(m_in, m_mode);
    Close();
  }

  void Say(const char* text) {
    DWORD written = 0;
    WriteFile(m_out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  }
  // One byte; false at the end of input.
  bool Read(char& byte) {
    DWORD got = 0;
    return ReadFile(m_in, &byte, 1, &got, nullptr) && got == 1;
  }

 private:
  void Close() {
    if (m_in != INVALID_HANDLE_VALUE) CloseHandle(m_in);
    if (m_out != INVALID_HANDLE_VALUE) CloseHandle(m_out);
  }
  HANDLE m_in = INVALID_HANDLE_VALUE;
  HANDLE m_out = INVALID_HANDLE_VALUE;
  DWORD m_mode = 0;
};

#else

// The controlling terminal, with echo and signal keys off while the key is
// typed (Ctrl-C then arrives as a character, so an interrupt cannot leave
// the terminal without echo), restored on every way out.
class Console {
 public:
  Console() {
    m_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0 || tcgetattr(m_fd, &m_saved) != 0) {
      if (m_fd >= 0) close(m_fd);
      Fail("--key-prompt needs a terminal to type the key at");
    }
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG);
    quiet.c_lflag |= ICANON;
    tcsetattr(m_fd, TCSAFLUSH, &quiet);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() {
    tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    close(m_fd);
  }

  void Say(const char* text) {
    const std::size_t size = std::strlen(text);
    for (std::size_t done = 0; done < size;) {
      const ssize_t wrote = write(m_fd, text + done, size - done);
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }
  bool Read(char& byte) { return read(m_fd, &byte, 1) == 1; }

 private:
  int m_fd = -1;
  termios m_saved{};
};

#endif

// One typed line, without its line end, with room for the zero terminator.
SecretBytes ReadLine(Console& console, const char* prompt) {
  console.Say(prompt);
  SecretBytes line(kMaxTypedKey + 1);
  char byte = 0;
  bool ended = false;
  while (console.Read(byte)) {
    if (byte == '\n') {
      ended = true;
      break;
    }
    if (byte == kInterrupt) {
      console.Say("\n");
      Fail("key entry interrupted");
    }
    if (byte == '\r') continue;  // the console's line end is \r\n
    if (line.Size() == kMaxTypedKey) {
      console.Say("\n");
      Fail("the typed key is longer than " + std::to_string(kMaxTypedKey) + " bytes");
    }
    line.Append(&byte, 1);
  }
  console.Say("\n");  // the newline the user typed was not echoed
  if (!ended && line.Size() == 0) Fail("no key typed (end of input at the prompt)");
  return line;
}

}  // namespace

SecretBytes PromptKey(bool confirm) {
  Console console;
  SecretBytes key = ReadLine(console, "qorcrypt: key: ");
  if (confirm) {
    const SecretBytes again = ReadLine(console, "qorcrypt: the same key again: ");
    if (again.Size() != key.Size() || std::memcmp(again.Data(), key.Data(), key.Size()) != 0) {
      Fail("the two keys typed differ; nothing was written");
    }
  }
  return key;
}

bool IsTerminal(std::FILE* file) {
#if defined(_WIN32)
  return _isatty(_fileno(file)) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

}  // namespace qorcrypt
