// What the parts of qorcrypt share: the one error path, the parsed command
// line, key bytes that are wiped, and the output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorcrypt {

// Exit statuses, documented in --help and the README.
enum class ExitStatus : int {
  kOk = 0,
  kFailure = 1,  // input, output, key or data could not be used
  kUsage = 2,    // the command line itself is wrong
  kModule = 3,   // the module cannot be found, loaded or fully resolved
  kFill = 4,     // decrypt --length: the last block's fill bytes are not zero
};

// The one exception type; main() is the only place that catches it.
struct ToolError : std::runtime_error {
  ToolError(ExitStatus code, const std::string& message) : std::runtime_error(message), status(code) {}
  ExitStatus status;
};

[[noreturn]] inline void Fail(const std::string& message, ExitStatus status = ExitStatus::kFailure) {
  throw ToolError(status, message);
}

// --- Command line ------------------------------------------------------------

enum class Command { kHelp, kVersion, kInfo, kEncrypt, kDecrypt };
enum class KeySource { kNone, kFile, kEnvironment, kText, kPrompt };

// 1 MiB: large enough that the per-call cost of the module (a session
// lookup, an output buffer and its release) vanishes, small enough to keep
// memory flat.
inline constexpr std::size_t kDefaultChunkSize = std::size_t{1} << 20;

struct Options {
  Command command = Command::kHelp;
  std::string modulePath;  // empty: search beside this program
  KeySource keySource = KeySource::kNone;
  std::string keyArgument;  // the file or variable name for kFile / kEnvironment
  char* keyText = nullptr;  // for kText: points into argv, wiped once copied
  std::string input = "-";
  std::string output = "-";
  std::optional<std::uint64_t> length;  // decrypt only
  bool fillCheck = true;                // decrypt --length: the fill bytes must be zero
  std::size_t chunkSize = kDefaultChunkSize;
  bool progress = true;
  bool toTerminal = false;  // encrypt: write ciphertext to a terminal all the same
  bool base64 = false;      // -a: ciphertext is base64 text, written or read
  std::chrono::milliseconds progressDelay{1000};
  std::optional<unsigned> cpuFeatures;  // --cpu-features (tests): instead of the processor's
};

Options ParseOptions(int argc, char** argv);  // Fail(kUsage) for what it cannot use
void PrintHelp();

// --- Kernel ------------------------------------------------------------------

// "NAME (constant-time: ...)" or "NAME (not constant-time: WHY)": the kernel
// the module runs on a processor with these features (by default this
// one's) and whether it is constant-time.
std::string DescribeKernel(std::optional<unsigned> assumedFeatures);
// The value of --cpu-features: "none" or names joined by commas.
unsigned ParseCpuFeatures(std::string_view list);

// --- Keys --------------------------------------------------------------------

// Zeroes `size` bytes in a way the optimiser may not drop, for key bytes
// before their storage is released or reused.
void WipeSecret(void* data, std::size_t size) noexcept;

// Key bytes, wiped before their storage is released or taken over. The
// storage is reserved once, so the bytes never move and leave a copy behind.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t capacity) { m_bytes.reserve(capacity); }
  SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  // Appends; never beyond the capacity given at construction.
  void Append(const char* data, std::size_t size);
  const char* Data() const noexcept { return m_bytes.data(); }
  std::size_t Size() const noexcept { return m_bytes.size(); }

 private:
  std::vector<char> m_bytes;
};

// The key the options name, with its terminating zero byte, ready for the
// module. Warns on standard error about what the module will not take as
// the user may think: a final newline from a key file, an empty key, lengths
// the module shortens. Wipes the --key text in argv.
SecretBytes LoadKey(const Options& options);

// --- Terminal ----------------------------------------------------------------

// Asks for the key at the terminal without showing it, twice when `confirm`
// (the two must match). Fails when there is no terminal.
SecretBytes PromptKey(bool confirm);
bool IsTerminal(std::FILE* file);

// --- Output ------------------------------------------------------------------

// Where the result goes. Standard output, a character device, a FIFO or a
// socket is written as it is; a regular file (or a new name) is written under
// a temporary name beside it and renamed over it by Commit, so that a failure
// or a signal leaves the old file as it was. A symbolic link is followed.
class Output {
 public:
  explicit Output(const std::string& name);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();  // without Commit: removes the temporary file, if there is one

  void Write(std::span<const std::uint8_t> bytes);
  void Commit();
  bool IsTerminal() const { return qorcrypt::IsTerminal(m_file); }

 private:
  std::string m_name;                 // as the user gave it, for messages
  std::filesystem::path m_target;     // the file a rename replaces (empty when written through)
  std::filesystem::path m_temporary;  // empty when written through
  std::FILE* m_file = nullptr;
  bool m_owned = false;  // m_file is ours to close
};

// -a/--base64: ciphertext as RFC 4648 base64 text in lines of 64 characters,
// each ended by a newline, so that `base64 -d` gives the ciphertext back.
class Base64Encoder {
 public:
  explicit Base64Encoder(Output& output) : m_output(output) {}
  void Write(std::span<const std::uint8_t> bytes);  // whole lines now, the rest carried
  void Finish();                                    // the last, shorter line

 private:
  static constexpr std::size_t kLineBytes = 48;  // 64 characters

  Output& m_output;
  std::uint8_t m_line[kLineBytes] = {};
  std::size_t m_carried = 0;
  std::string m_text;  // reused for each write
};

// Reads base64 text back: newlines, carriage returns, spaces and tabs are
// skipped; anything else outside the alphabet, a text that ends inside a
// group of 4, or text after the closing '=' fails, naming its offset.
class Base64Decoder {
 public:
  using ReadText = std::function<std::size_t(std::span<std::uint8_t>)>;  // 0: the text ended
  explicit Base64Decoder(std::string name) : m_name(std::move(name)) {}
  // Fills `into` unless the text ends first; reads no more text than that
  // takes (a few bytes over are kept for the next call).
  std::size_t Decode(std::span<std::uint8_t> into, const ReadText& read);

 private:
  std::string m_name;  // for messages
  std::vector<std::uint8_t> m_text = std::vector<std::uint8_t>(std::size_t{1} << 16);
  std::uint64_t m_offset = 0;  // characters read so far
  std::uint32_t m_group = 0;
  std::size_t m_groupLength = 0;       // characters in m_group
  std::size_t m_equals = 0;            // of them '='
  std::uint64_t m_lastDataOffset = 0;  // where the group's last character other than '=' is
  bool m_closed = false;               // a group ended with '='
  bool m_ended = false;
  std::uint8_t m_pending[3] = {};
  std::size_t m_pendingAt = 0;
  std::size_t m_pendingLength = 0;
};

// Called once at start: signals that end the run also remove the temporary
// file, except those the parent asked us to ignore, which stay ignored.
void InstallInterruptHandlers();
// Lets an interrupt end a progress line, so the shell prompt starts cleanly.
void SetProgressLineOpen(bool open) noexcept;

}  // namespace qorcrypt
