// The output: written through as it is, or into a temporary file that is
// renamed over a regular file once complete.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <random>

#include "qorcrypt.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace qorcrypt {
namespace {

namespace fs = std::filesystem;

std::string Reason() { return std::strerror(errno); }

// What an interrupt must clean up. Handlers may only use async-signal-safe
// calls (on Windows the handler runs on a thread of its own), so the path
// waits in a fixed buffer.
#if defined(_WIN32)
wchar_t g_temporary[32768];
#else
char g_temporary[4096];
#endif
volatile std::sig_atomic_t g_temporaryActive = 0;
volatile std::sig_atomic_t g_progressLineOpen = 0;

void WatchTemporary(const fs::path& path) {
  const auto& text = path.native();
  if (text.size() >= std::size(g_temporary)) return;
  std::copy(text.begin(), text.end(), g_temporary);
  g_temporary[text.size()] = 0;
  g_temporaryActive = 1;
}

#if defined(_WIN32)

// Ends the run the way Windows' default handler does, with exit code
// STATUS_CONTROL_C_EXIT, but says so itself: wine's default handler exits
// with 0, and a script would take the interrupted run for a success.
BOOL WINAPI OnConsoleEvent(DWORD) {
  // The file was opened with FILE_SHARE_DELETE, so it can go while open.
  if (g_temporaryActive != 0) DeleteFileW(g_temporary);
  if (g_progressLineOpen != 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool IsDeviceName(const fs::path& path) {
  std::wstring stem = path.stem().wstring();
  for (auto& c : stem) c = static_cast<wchar_t>(towupper(c));
  static const wchar_t* const kDevices[] = {L"NUL", L"CON", L"PRN", L"AUX", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && iswdigit(stem[3]);
}

std::FILE* CreateExclusive(const fs::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) CloseHandle(handle);
  return file;
}

#else

extern "C" void OnSignal(int signalNumber) {
  if (g_temporaryActive != 0) unlink(g_temporary);
  if (g_progressLineOpen != 0) (void)!write(STDERR_FILENO, "\n", 1);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// The names a shell offers for descriptors it already opened: writing to the
// descriptor itself keeps a pipe a pipe and an appended file appended.
int DescriptorNamed(const std::string& name) {
  if (name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) == 0 && name.size() > length &&
        name.find_first_not_of("0123456789", length) == std::string::npos && name.size() - length < 9) {
      return std::stoi(name.substr(length));
    }
  }
  return -1;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::FILE* CreateExclusive(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : fdopen(fd, "wb");
}

#endif

// A new file beside `target`, so that the final rename stays on one file
// system; random names keep concurrent runs apart.
std::FILE* CreateTemporary(const fs::path& target, fs::path& chosen) {
  std::random_device entropy;
  const fs::path directory = target.parent_path().empty() ? "." : target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", entropy(), entropy());
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(suffix).append(".qorcrypt-tmp");
    chosen = directory / name;
    if (std::FILE* file = CreateExclusive(chosen)) return file;
    if (errno != EEXIST) {
      Fail("cannot create a file in '" + directory.string() + "' for output '" + target.string() + "': " + Reason());
    }
  }
  Fail("cannot find a free temporary name beside '" + target.string() + "'");
}

}  // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // nohup, or a shell running us in the background, asked for this signal
    // to be ignored: it must not end the run.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    sigaction(signalNumber, &handler, nullptr);
  }
#endif
}

void SetProgressLineOpen(bool open) noexcept { g_progressLineOpen = open ? 1 : 0; }

Output::Output(const std::string& name) : m_name(name) {
  if (name == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    m_file = stdout;
    return;
  }
  const auto follow = [&name] {
    std::error_code error;
    fs::path target = name;
    if (fs::is_symlink(target, error)) {
      // Replacing the link would leave its target as it was.
      target = fs::canonical(target, error);
      if (error) Fail("output '" + name + "' is a symbolic link that leads to no file (" + error.message() + ")");
    }
    return target;
  };
#if defined(_WIN32)
  const fs::path target = follow();
  std::error_code error;
  if (IsDeviceName(target)) {
    m_file = _wfopen(target.c_str(), L"wb");
    if (m_file == nullptr) Fail("cannot open output '" + name + "': " + Reason());
    m_owned = true;
    return;
  }
  const auto status = fs::status(target, error);
  if (fs::is_directory(status)) Fail("output '" + name + "' is a directory");
#else
  struct stat status {};
  fs::path target;
  int fd = DescriptorNamed(name);
  if (fd >= 0) {
    fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) Fail("cannot write output '" + name + "': " + Reason());
  } else if (target = follow(); stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) Fail("output '" + name + "' is a directory");
    // A device, FIFO or socket is written as it is: renaming a file over it
    // would replace it. No O_CREAT, no O_TRUNC.
    if (S_ISSOCK(status.st_mode)) {
      fd = ConnectSocket(target);
    } else if (!S_ISREG(status.st_mode)) {
      fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0 && !S_ISREG(status.st_mode)) Fail("cannot open output '" + name + "': " + Reason());
  } else if (errno != ENOENT) {
    Fail("cannot use output '" + name + "': " + Reason());
  }
  if (fd >= 0) {
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr) {
      close(fd);
      Fail("cannot open output '" + name + "': " + Reason());
    }
    m_owned = true;
    return;
  }
  if (status.st_nlink > 1) {
    std::fprintf(stderr,
                 "qorcrypt: warning: '%s' has %ju other hard link(s); the new file replaces this name only, "
                 "the other names keep the old contents\n",
                 name.c_str(), static_cast<std::uintmax_t>(status.st_nlink - 1));
  }
#endif
  fs::path temporary;
  m_file = CreateTemporary(target, temporary);
  m_owned = true;
  m_target = target;
  m_temporary = temporary;
  WatchTemporary(temporary);
}

Output::~Output() {
  if (m_owned && m_file != nullptr) std::fclose(m_file);
  if (!m_temporary.empty()) {
    std::error_code error;
    fs::remove(m_temporary, error);
    g_temporaryActive = 0;
  }
}

void Output::Write(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
    Fail("cannot write output '" + m_name + "': " + Reason());
  }
}

void Output::Commit() {
  bool written = std::fflush(m_file) == 0 && std::ferror(m_file) == 0;
  const std::string reason = Reason();
  if (m_temporary.empty()) {
    if (!written) Fail("cannot write output '" + m_name + "': " + reason);
    return;
  }
#if !defined(_WIN32)
  const int fd = fileno(m_file);
  // The rename must not land before the data does.
  written = written && fsync(fd) == 0;
  struct stat replaced {};
  if (written && stat(m_target.c_str(), &replaced) == 0) {
    // Owner first: a change of owner clears the set-id bits chmod restores.
    // Only root may give a file away; anyone may keep a group they are in.
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    fchmod(fd, replaced.st_mode & 07777);
  }
#endif
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!written || !closed) Fail("cannot write output '" + m_name + "': " + (written ? Reason() : reason));
  std::error_code error;
  fs::rename(m_temporary, m_target, error);
  if (error) Fail("cannot rename the finished output onto '" + m_name + "': " + error.message());
  g_temporaryActive = 0;
  m_temporary.clear();
}

}  // namespace qorcrypt
