// qorcrypt: a command-line host for the Qor_enc1 module. It loads the module
// the way any host does and streams the input through it in chunks.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "qor_module.h"
#include "qorcrypt.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qorcrypt {
namespace {

namespace fs = std::filesystem;
using qor::host::LoadedModule;

fs::path ExecutableDirectory() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD size = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (size == 0 || size >= std::size(buffer)) return {};
  return fs::path(buffer).parent_path();
#else
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : self.parent_path();
#endif
}

// --module PATH, else the module beside this program (the build tree, a
// Windows folder), else the installation's module directory. Never a path
// from the build: an installed qorcrypt must not pick up a stale build.
std::string LocateModule(const std::string& requested) {
  std::error_code error;
  if (!requested.empty()) {
    if (fs::path(requested).has_parent_path() && !fs::exists(requested, error)) {
      Fail("module file '" + requested + "' does not exist", ExitStatus::kModule);
    }
    return requested;  // a bare name is left to the system's library search
  }
  const fs::path directory = ExecutableDirectory();
  const fs::path name = qor::host::ModuleFileName();
  std::string looked;
  for (const fs::path& candidate :
       {directory / name, (directory / QORCRYPT_MODULEDIR_FROM_BINDIR / name).lexically_normal()}) {
    if (fs::is_regular_file(candidate, error)) return candidate.string();
    looked += "\n  " + candidate.string();
  }
  Fail("cannot find the module " + name.string() + "; looked for:" + looked +
           "\nreinstall it there, or give its path with --module PATH",
       ExitStatus::kModule);
}

LoadedModule Load(const std::string& path) {
  LoadedModule module;
  if (!module.Load(path)) Fail(module.Error(), ExitStatus::kModule);
  return module;
}

struct AlgorithmInfo {
  char name[64] = {};
  double version = 0.0;
  std::int32_t classCode = 0;
};

AlgorithmInfo Describe(const LoadedModule& module) {
  AlgorithmInfo info;
  module.Fn().GetAlgorithmInfo(info.name, static_cast<std::int32_t>(sizeof info.name), &info.version, &info.classCode);
  return info;
}

int RunInfo(const Options& options) {
  const std::string path = LocateModule(options.modulePath);
  const LoadedModule module = Load(path);
  const AlgorithmInfo info = Describe(module);
  std::printf("module:     %s\nalgorithm:  %s\nversion:    %.1f\nclass code: %d\n", path.c_str(), info.name,
              info.version, static_cast<int>(info.classCode));
  std::printf("kernel:     %s\n", DescribeKernel(options.cpuFeatures).c_str());
  return 0;
}

// qorcrypt is released with the module, so it carries the project's version
// (from the header it was built with). The loaded module reports its own
// interface version; when it cannot be loaded the version is still printed,
// and the reason is shown. The kernel line needs no module: it is this
// release's rule applied to this processor.
int RunVersion(const Options& options) {
  std::printf("qorcrypt %s\n", QOR_ENC1_VERSION_STRING);
  try {
    const std::string path = LocateModule(options.modulePath);
    const LoadedModule module = Load(path);
    const AlgorithmInfo info = Describe(module);
    std::printf("module %.1f (%s, class %d): %s\n", info.version, info.name, static_cast<int>(info.classCode),
                path.c_str());
  } catch (const ToolError& error) {
    std::printf("module: not loaded: %s\n", error.what());
  }
  std::printf("kernel: %s\n", DescribeKernel(options.cpuFeatures).c_str());
  return 0;
}

// One session of the loaded module; every output buffer goes back through
// sCRYPT_FreeBuffer before the call that received it returns.
class Session {
 public:
  Session(const qor::host::EntryPoints& fn, const SecretBytes& key) : m_fn(fn), m_handle(fn.Open()) {
    if (m_handle == 0) Fail("the module could not open a session");
    if (m_fn.InitialisePrivateKey(m_handle, key.Data()) == 0) {
      m_fn.Close(m_handle);
      Fail("the module did not accept the key");
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { m_fn.Close(m_handle); }

  template <class Consume>
  void Transform(bool encrypt, std::span<const std::uint8_t> data, Consume&& consume) {
    const auto length = static_cast<std::int32_t>(data.size());
    std::uint8_t* output = nullptr;
    std::int32_t outLength = -1;
    if ((encrypt ? m_fn.EncryptData : m_fn.DecryptData)(m_handle, data.data(), length, &output, &outLength) == 0) {
      Fail(std::string("the module failed to ") + (encrypt ? "encrypt " : "decrypt ") + std::to_string(length) +
           " bytes (out of memory?)");
    }
    const auto giveBack = [this](std::uint8_t* buffer) { m_fn.FreeBuffer(m_handle, buffer); };
    std::unique_ptr<std::uint8_t, decltype(giveBack)> owned(output, giveBack);
    // Whole blocks in give the same count out, and only the last chunk of an
    // encryption is partial; anything else is a module we do not understand.
    const std::int32_t expected = encrypt ? m_fn.GetEncryptedSize(length) : length;
    if (output == nullptr || outLength != expected) {
      Fail("the module returned " + std::to_string(outLength) + " bytes for " + std::to_string(length) + ", expected " +
           std::to_string(expected));
    }
    consume(std::span<const std::uint8_t>(output, static_cast<std::size_t>(outLength)));
    if (m_fn.FreeBuffer(m_handle, owned.release()) == 0) Fail("the module did not take its output buffer back");
  }

 private:
  const qor::host::EntryPoints& m_fn;
  std::int32_t m_handle;
};

class Input {
 public:
  Input(const std::string& name, bool base64) {
    if (base64) m_decoder.emplace(name == "-" ? "standard input" : "'" + name + "'");
    if (name == "-") {
#if defined(_WIN32)
      _setmode(_fileno(stdin), _O_BINARY);
#endif
      m_file = stdin;
      displayName = "standard input";
      return;
    }
    displayName = "'" + name + "'";
    std::error_code error;
    const auto status = fs::status(name, error);
    if (fs::is_directory(status)) Fail("input " + displayName + " is a directory");
    m_file = std::fopen(name.c_str(), "rb");
    if (m_file == nullptr) Fail("cannot open input " + displayName + ": " + std::strerror(errno));
    m_owned = true;
    if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(name, error);
      if (!error) knownSize = size;
    }
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (m_owned) std::fclose(m_file);
  }

  // Fills `into` unless the input ends first, so every chunk but the last is
  // whole: a short chunk in the middle would be padded by the module. Base64
  // input is decoded; `rawConsumed` counts the bytes read as they stand.
  std::size_t ReadFull(std::span<std::uint8_t> into) {
    const auto counted = [this](std::span<std::uint8_t> raw) {
      const std::size_t got = ReadRaw(raw);
      rawConsumed += got;
      return got;
    };
    return m_decoder ? m_decoder->Decode(into, counted) : counted(into);
  }

  // Reads the `into.size()` bytes at `offset` of a regular file and goes
  // back to its start; false when the file does not hold them all.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!Seek(offset)) Fail("cannot seek in input " + displayName + ": " + std::strerror(errno));
    const bool whole = ReadRaw(into) == into.size();
    if (!Seek(0)) Fail("cannot seek in input " + displayName + ": " + std::strerror(errno));
    return whole;
  }

  std::optional<std::uint64_t> knownSize;  // known in advance for a regular file
  std::uint64_t rawConsumed = 0;
  std::string displayName;

 private:
  std::size_t ReadRaw(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
      const std::size_t got = std::fread(into.data() + filled, 1, into.size() - filled, m_file);
      if (got == 0) break;
      filled += got;
    }
    if (std::ferror(m_file) != 0) Fail("cannot read input " + displayName + ": " + std::strerror(errno));
    return filled;
  }

  bool Seek(std::uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(m_file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  }

  std::FILE* m_file = nullptr;
  bool m_owned = false;
  std::optional<Base64Decoder> m_decoder;
};

// A plaintext of `length` bytes that ends inside its last block was filled up
// with zero bytes before enciphering: under the right key and intact data the
// fill deciphers to zero again; under a wrong key every fill byte is zero by
// chance only (1 in 256 each). How many fill bytes there are: none when the
// length is a multiple of 8, and then nothing can be checked.
std::size_t FillBytes(std::uint64_t length) { return static_cast<std::size_t>((8 - length % 8) % 8); }

void CheckFill(std::span<const std::uint8_t> fill) {
  if (std::any_of(fill.begin(), fill.end(), [](std::uint8_t byte) { return byte != 0; })) {
    Fail(
        "the last block's fill bytes are not zero: wrong key, or damaged or truncated data "
        "(--no-fill-check writes the result all the same)",
        ExitStatus::kFill);
  }
}

[[noreturn]] void FailNotCiphertext(const std::string& inputName, std::uint64_t size, bool base64) {
  Fail("input " + inputName + (base64 ? " decodes to " : " is ") + std::to_string(size) +
       " bytes, not a multiple of 8: it is not ciphertext of this module");
}

[[noreturn]] void FailLengthPast(std::uint64_t length, std::uint64_t available, const std::string& inputName) {
  Fail("--length " + std::to_string(length) + " is more than the " + std::to_string(available) +
       " bytes deciphered from " + inputName);
}

// A bar on standard error, only for a person watching a terminal, and only
// once the work has taken a while; never while the output itself goes to a
// terminal (base64 text, or a decrypted plaintext), whose lines the bar's
// carriage returns would overwrite.
class Progress {
 public:
  Progress(const Options& options, const char* label, std::optional<std::uint64_t> total, bool outputOnTerminal)
      : m_label(label), m_total(total), m_start(Clock::now()), m_showFrom(m_start + options.progressDelay) {
#if defined(_WIN32)
    m_enabled = options.progress && !outputOnTerminal && _isatty(_fileno(stderr)) != 0;
#else
    m_enabled = options.progress && !outputOnTerminal && isatty(STDERR_FILENO) != 0;
#endif
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Ends a drawn bar, so a following message starts on a line of its own.
  ~Progress() { EndLine(); }

  void Update(std::uint64_t done, bool last) {
    const auto now = Clock::now();
    if (!m_enabled || now < m_showFrom || (m_drawn && !last && now - m_lastDraw < std::chrono::milliseconds(100))) {
      return;
    }
    m_lastDraw = now;
    // Marked open before the line reaches the terminal: an interrupt that
    // comes as soon as it shows must still end it.
    SetProgressLineOpen(true);
    constexpr double kMiB = 1024.0 * 1024.0;
    // The mean rate since the start; a first draw at once has no time behind
    // it yet, so a millisecond stands in.
    const double seconds = std::max(std::chrono::duration<double>(now - m_start).count(), 1e-3);
    const double rate = static_cast<double>(done) / seconds;
    char line[256];
    if (m_total && *m_total > 0) {
      // A file that grows while it is read must not overfill the bar.
      const double fraction = std::min(static_cast<double>(done) / static_cast<double>(*m_total), 1.0);
      const auto filled = static_cast<std::size_t>(fraction * 30);
      const std::string bar = std::string(filled, '#') + std::string(30 - filled, '-');
      const double left = rate > 0 ? static_cast<double>(*m_total - std::min(done, *m_total)) / rate : 0;
      std::snprintf(line, sizeof line, "qorcrypt: %s [%s] %3d%%  %.1f / %.1f MiB  %.1f MiB/s  %s left", m_label,
                    bar.c_str(), static_cast<int>(fraction * 100.0), static_cast<double>(done) / kMiB,
                    static_cast<double>(*m_total) / kMiB, rate / kMiB, Duration(left).c_str());
    } else {
      std::snprintf(line, sizeof line, "qorcrypt: %s %.1f MiB  %.1f MiB/s", m_label, static_cast<double>(done) / kMiB,
                    rate / kMiB);
    }
    // Spaces cover what a longer earlier line left behind.
    const std::size_t length = std::strlen(line);
    m_width = std::max(m_width, length);
    std::fprintf(stderr, "\r%s%*s", line, static_cast<int>(m_width - length), "");
    std::fflush(stderr);
    m_drawn = true;
  }

  void EndLine() {
    if (!m_drawn) return;
    std::fputc('\n', stderr);
    m_drawn = false;
    SetProgressLineOpen(false);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // M:SS, or H:MM:SS from an hour on.
  static std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(std::min(seconds, 359999.0) + 0.5);
    char text[32];
    if (whole >= 3600) {
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
  }

  const char* m_label;
  std::optional<std::uint64_t> m_total;
  Clock::time_point m_start;
  Clock::time_point m_showFrom;
  Clock::time_point m_lastDraw{};
  std::size_t m_width = 0;  // the longest line drawn
  bool m_enabled = false;
  bool m_drawn = false;
};

int RunCipher(const Options& options) {
  // Declared in this order so that they end in reverse: buffers and the
  // session go back to the module before it is unloaded.
  const LoadedModule module = Load(LocateModule(options.modulePath));
  const bool encrypt = options.command == Command::kEncrypt;
  Input input(options.input, !encrypt && options.base64);
  // Checks that need only the size come before an output file is created
  // (base64 text has no size that tells).
  const bool rawCiphertextFile = !encrypt && input.knownSize && !options.base64;
  if (rawCiphertextFile) {
    if (*input.knownSize % 8 != 0) FailNotCiphertext(input.displayName, *input.knownSize, false);
    if (options.length && *options.length > *input.knownSize)
      FailLengthPast(*options.length, *input.knownSize, input.displayName);
  }
  Output output(options.output);
  // Ciphertext on a terminal is line noise that can also drive the terminal
  // (escape sequences); refused before a key is asked for. Base64 is text.
  if (encrypt && !options.base64 && !options.toTerminal && output.IsTerminal()) {
    Fail(
        "refusing to write ciphertext to a terminal; use -o FILE, redirect standard output, or pass "
        "--to-terminal");
  }
  const SecretBytes key = LoadKey(options);
  Session session(module.Fn(), key);
  const bool checkFill = !encrypt && options.length && options.fillCheck && FillBytes(*options.length) != 0;
  if (checkFill && rawCiphertextFile) {
    // A file's last block is checked before anything is written, even to
    // standard output, which no later failure can take back.
    std::uint8_t block[8];
    if (input.ReadAt(*options.length / 8 * 8, block)) {
      session.Transform(false, block, [&](std::span<const std::uint8_t> plain) {
        CheckFill(plain.subspan(8 - FillBytes(*options.length)));
      });
    }
  }
  Progress progress(options, encrypt ? "encrypt" : "decrypt", input.knownSize, output.IsTerminal());

  // Blocks are enciphered one by one, so chunks that are whole blocks give
  // the same bytes as one call over everything, in flat memory.
  std::optional<Base64Encoder> encoder;
  if (encrypt && options.base64) encoder.emplace(output);
  std::vector<std::uint8_t> chunk(options.chunkSize);
  std::uint64_t consumed = 0;
  std::uint64_t written = 0;
  for (;;) {
    std::size_t want = chunk.size();
    if (options.length) {
      // Read no further than the blocks that hold the wanted bytes: the
      // input may be huge, or endless. Rounded up to whole blocks only below
      // a chunk: near 2^64 the rounding would wrap to zero and ask for
      // nothing, for ever.
      const std::uint64_t missing = *options.length - written;
      if (missing == 0) break;
      if (missing < want) want = static_cast<std::size_t>(missing + (8 - missing % 8) % 8);
    }
    const std::size_t got = input.ReadFull(std::span(chunk.data(), want));
    consumed += got;
    // Only the last chunk can be short, so `consumed` is the whole length.
    if (!encrypt && got % 8 != 0) FailNotCiphertext(input.displayName, consumed, options.base64);
    if (got > 0) {
      session.Transform(encrypt, std::span(chunk.data(), got), [&](std::span<const std::uint8_t> out) {
        const std::size_t keep =
            options.length ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *options.length - written))
                           : out.size();
        // The read stops at the block that holds the last wanted byte, so
        // where the length ends inside this output, its fill bytes follow.
        if (checkFill && keep < out.size()) {
          CheckFill(out.subspan(keep, std::min(out.size() - keep, FillBytes(*options.length))));
        }
        encoder ? encoder->Write(out.first(keep)) : output.Write(out.first(keep));
        written += keep;
      });
    }
    progress.Update(input.rawConsumed, got < want);
    if (got < want) break;
  }
  if (options.length && written < *options.length) FailLengthPast(*options.length, written, input.displayName);
  if (encoder) encoder->Finish();
  output.Commit();
  progress.EndLine();
  return 0;
}

}  // namespace
}  // namespace qorcrypt

int main(int argc, char** argv) {
  using namespace qorcrypt;
  try {
    const Options options = ParseOptions(argc, argv);
    InstallInterruptHandlers();
    switch (options.command) {
      case Command::kHelp:
        PrintHelp();
        return 0;
      case Command::kVersion:
        return RunVersion(options);
      case Command::kInfo:
        return RunInfo(options);
      case Command::kEncrypt:
      case Command::kDecrypt:
        return RunCipher(options);
    }
  } catch (const ToolError& error) {
    std::fprintf(stderr, "qorcrypt: %s\n", error.what());
    if (error.status == ExitStatus::kUsage) std::fputs("Try 'qorcrypt --help'.\n", stderr);
    return static_cast<int>(error.status);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qorcrypt: %s\n", error.what());
  }
  return static_cast<int>(ExitStatus::kFailure);
}
