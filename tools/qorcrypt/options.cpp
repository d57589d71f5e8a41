// The command line of qorcrypt and its help text, kept side by side so that
// an option and its description change together.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "qor_enc1.h"
#include "qorcrypt.h"

namespace qorcrypt {
namespace {

// Ends the run through Fail with the usage exit status; being [[noreturn]], it lets each caller
// below skip any code after a rejected argument.
[[noreturn]] void Usage(const std::string& message) { Fail(message, ExitStatus::kUsage); }

// Shared by the --key-prompt branch and the valued-key branch, so any two key sources give the
// same message whichever comes first.
constexpr const char* kOneKey = "give only one of --key-prompt, --key-file, --key-env and --key";

// Parses a plain unsigned decimal that must fill the whole text: "12k" stops at 'k' so next !=
// end, "-5" or " 5" give invalid_argument, and values above 2^64-1 give result_out_of_range; each
// ends the run with a usage error naming the option.
std::uint64_t ParseCount(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || next != end) {
    Usage(std::string(option) + " needs a whole number of bytes, not '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace

// The module directory is spliced between two raw literals by adjacent string-literal
// concatenation, so QORCRYPT_MODULEDIR_FROM_BINDIR must expand to a string literal for this to
// compile.
void PrintHelp() {
  std::fputs(R"(Usage: qorcrypt [OPTIONS] COMMAND [INPUT]

Enciphers and deciphers data with the Qor_enc1 module, which it loads at run
time exactly as any host does.

Commands:
  info               print the module's file, algorithm name, version and
                     class code, and the kernel it runs here
  encrypt [INPUT]    encipher INPUT ("-" or none: standard input)
  decrypt [INPUT]    decipher INPUT ("-" or none: standard input)

Options:
  -o, --output FILE  write to FILE instead of standard output ("-"). A
                     regular FILE is written under a temporary name beside it
                     and renamed over it when complete, keeping its mode and,
                     where allowed, its owner; after a failure or an interrupt
                     it is left as it was. A device, FIFO or socket is written
                     as it is; a symbolic link is followed to its target.
  --key-prompt       type the key at the terminal, not shown (twice when
                     encrypting); Ctrl-C at the prompt gives up
  --key-file FILE    the key is the bytes of FILE exactly as they stand; a
                     final newline is part of the key (qorcrypt warns: write
                     key files with printf, not echo); a zero byte is an error
  --key-env NAME     the key is the value of the environment variable NAME
  --key TEXT         the key is TEXT. Other users of this machine can see it
                     in the process list: prefer --key-file or --key-env
  -a, --base64       the ciphertext is base64 text (RFC 4648, lines of 64
                     characters): encrypt writes it, decrypt reads it back
                     (line ends, spaces and tabs are skipped); base64 -d
                     turns it into the raw ciphertext. Being text, it may go
                     to a terminal
  --length N         (decrypt) write only the first N bytes of the result and
                     stop reading once they are deciphered. When N is not a
                     multiple of 8, the rest of the last block must decipher
                     to the zero bytes it was filled with; otherwise the
                     exit status is 4 (see below for what may have been
                     written by then)
  --no-fill-check    (decrypt) write the result even when those fill bytes
                     are not zero: for data filled otherwise, or to take only
                     a part of the plaintext (its next bytes are data)
  --module PATH      load the module from PATH instead of searching for it
  --no-progress      never draw a progress bar
  --to-terminal      (encrypt) write ciphertext to standard output even when
                     it is a terminal, which qorcrypt otherwise refuses
  -h, --help         show this help
  -V, --version      show the versions of qorcrypt, the project and the
                     module, and the module's kernel on this machine

Ciphertext carries no length: it is the plaintext filled up with zero bytes to
a multiple of 8 and enciphered block by block. Without --length, decrypt
writes the whole deciphered length, fill bytes included; keep the plaintext
length and pass it as --length N to get the exact plaintext back.

Decrypt refuses input whose length is not a multiple of 8: it cannot be
ciphertext of this module. Reading a file, it checks before writing anything;
reading standard input it finds out at the end, when the blocks before it may
already be on standard output (an output FILE is still left untouched).

The fill check catches a wrong key or a damaged last block: with a wrong key
the 8 - N mod 8 fill bytes all come out zero only by chance, 1 in 2^(8 per
fill byte), so 1 in 256 at worst (N mod 8 = 7). Data qorcrypt or the module
wrote never fails it. It sees only the last block: when N is a multiple of 8
there is no fill byte and nothing is checked, and damage before the last
block goes unseen. Given a file of raw ciphertext, decrypt checks before
writing anything; reading standard input or base64 text, the chunks before
the last may already be on standard output (an output FILE is still left
untouched).

Keys are byte strings without zero bytes. Only their first 72 bytes take part,
and a key of 32768 bytes or more acts as a much shorter key. One of
--key-prompt, --key-file, --key-env and --key is required for encrypt and
decrypt.

Constant time: on x86 processors with AVX-512 VBMI (F, BW and VBMI, with
the system saving their registers) the module's kernel is constant-time:
setting a key and enciphering or deciphering take no branch and no memory
address from key or data bytes. Elsewhere its S-box look-ups are indexed by
those bytes, and cache timing can reveal key and data to other code on the
same processor. Key and data lengths are never hidden. --version and info
name the kernel this machine runs, and whether it is constant-time.

Without --module the module is loaded from the directory of this program,
then from the module directory of its installation ()" QORCRYPT_MODULEDIR_FROM_BINDIR R"().

Input is processed in chunks of 1 MiB, so memory stays flat for any size. A
progress line appears on standard error when that is a terminal and the work
takes longer than a second: the amount and the rate, and for a file of known
size a bar and the time left. Signals that were ignored when qorcrypt started
(nohup) stay ignored.

Exit status: 0 success; 1 input, output, key or data could not be used;
2 bad command line; 3 module not found, not loadable or missing an entry point;
4 decrypt --length: the last block's fill bytes are not zero (wrong key, or
damaged or truncated data).
)",
             stdout);
}

// Makes one pass over argv, recording flags and values, and checks how they combine only after the
// loop, so options may come before or after the command. Errors met inside the loop, such as an
// unknown or repeated option, end the run even when --help is also given.
Options ParseOptions(int argc, char** argv) {
  Options options;
  std::optional<Command> command;
  std::vector<std::string> positional;
  // Names of options already seen; all four key sources are stored under the single entry "--key",
  // so any second key source collides. The views point into argv or string literals, both of which
  // outlive this function.
  std::set<std::string_view> given;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;

  for (int index = 1; index < argc; ++index) {
    char* const argument = argv[index];
    const std::string_view text = argument;
    // The lone "-", any word not starting with '-', and every word after "--" are positional: the
    // first must be the command and the rest are inputs, so "encrypt -- -x" takes "-x" as the
    // input name.
    if (optionsEnded || text == "-" || !text.starts_with('-')) {
      if (!command) {
        if (text == "info")
          command = Command::kInfo;
        else if (text == "encrypt")
          command = Command::kEncrypt;
        else if (text == "decrypt")
          command = Command::kDecrypt;
        else
          Usage("unknown command '" + std::string(text) + "' (expected info, encrypt or decrypt)");
      } else {
        // Extra inputs are only collected here; more than one is rejected after the loop.
        positional.emplace_back(text);
      }
      continue;
    }
    if (text == "--") {
      optionsEnded = true;
      continue;
    }
    if (text == "-h" || text == "--help") {
      help = true;
      continue;
    }
    if (text == "-V" || text == "--version") {
      version = true;
      continue;
    }
    if (text == "--no-progress") {
      options.progress = false;
      continue;
    }
    if (text == "-a" || text == "--base64") {
      options.base64 = true;
      continue;
    }
    if (text == "--no-fill-check") {
      options.fillCheck = false;
      continue;
    }
    if (text == "--to-terminal") {
      options.toTerminal = true;
      continue;
    }
    if (text == "--key-prompt") {
      // Handled before the valued options because it takes no value; it still claims the shared
      // "--key" slot.
      if (!given.insert("--key").second) Usage(kOneKey);
      options.keySource = KeySource::kPrompt;
      continue;
    }

    // Options with a value: "--name value", "--name=value", and for -o also
    // "-o value" and "-ovalue".
    std::string_view name = text;
    char* value = nullptr;
    // Any word starting with "-o" is --output: "-o" alone takes the next argument and "-oout.bin"
    // gives "out.bin". Long options never reach this branch because they start with "--".
    if (text.starts_with("-o")) {
      name = "--output";
      if (text.size() > 2) value = argument + 2;
    } else if (const char* equals = std::strchr(argument, '='); equals != nullptr && text.starts_with("--")) {
      name = text.substr(0, static_cast<std::size_t>(equals - argument));
      value = argument + (equals - argument) + 1;
    }
    static constexpr std::string_view kValued[] = {"--output",      "--module", "--key-file",   "--key-env",
                                                   "--key",         "--length", "--chunk-size", "--progress-delay-ms",
                                                   "--cpu-features"};
    // Checked after splitting, so "--bogus=1" is reported with its full text.
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      Usage("unknown option '" + std::string(text) + "'");
    }
    // The next argument is taken as the value whatever it looks like, so "--output --key" names an
    // output file "--key". A valued option at the very end of the line is a usage error.
    if (value == nullptr) {
      if (++index >= argc) Usage(std::string(name) + " needs a value");
      value = argv[index];
    }
    // --key-file, --key-env and --key all start with "--key" and fold into one slot, so a repeated
    // --key reports kOneKey rather than "given twice".
    const bool isKey = name.starts_with("--key");
    // set::insert returns false in .second when the name is already present, which is how a repeat
    // is detected.
    if (!given.insert(isKey ? "--key" : name).second) {
      Usage(isKey ? kOneKey : std::string(name) + " given twice");
    }

    if (name == "--output") {
      options.output = value;
    } else if (name == "--module") {
      options.modulePath = value;
    } else if (name == "--key-file") {
      options.keySource = KeySource::kFile;
      options.keyArgument = value;
    } else if (name == "--key-env") {
      options.keySource = KeySource::kEnvironment;
      options.keyArgument = value;
    } else if (name == "--key") {
      options.keySource = KeySource::kText;
      options.keyText = value;
    } else if (name == "--length") {
      options.length = ParseCount(name, value);
    } else if (name == "--chunk-size") {
      // Not in --help: lets tests cross chunk boundaries with small inputs.
      const std::uint64_t size = ParseCount(name, value);
      // Must be a whole number of 8-byte blocks and no larger than the module accepts in one call:
      // 12 is rejected, 16 is accepted.
      if (size == 0 || size % 8 != 0 || size > QOR_ENC1_MAX_DATA_LENGTH) {
        Usage("--chunk-size must be a positive multiple of 8 no larger than " +
              std::to_string(QOR_ENC1_MAX_DATA_LENGTH));
      }
      // The range check above keeps the value within what the module accepts before it is narrowed
      // to size_t.
      options.chunkSize = static_cast<std::size_t>(size);
    } else if (name == "--cpu-features") {
      // Not in --help: lets a test see the kernel line for other processors.
      options.cpuFeatures = ParseCpuFeatures(value);
    } else {
      // --progress-delay-ms, not in --help: lets a test see the bar at once.
      options.progressDelay = std::chrono::milliseconds(ParseCount(name, value));
    }
  }

  // Help wins over --version, a missing command and any invalid combination of options.
  if (help) return options;  // kHelp, whatever else was given
  // --version ignores any command given with it and skips the checks below.
  if (version) {
    options.command = Command::kVersion;
    return options;
  }
  if (!command) Usage("no command given (info, encrypt or decrypt)");
  options.command = *command;
  // True for encrypt and decrypt; info neither reads input nor needs a key.
  const bool crypts = options.command != Command::kInfo;
  // Uses given for --output rather than options.output, so even "-o -" is rejected for info.
  if (!crypts && (options.keySource != KeySource::kNone || given.contains("--output") || !positional.empty())) {
    Usage("info takes no key, input or output");
  }
  // Encrypt and decrypt both need exactly one key source; the loop has already ruled out more than
  // one.
  if (crypts && options.keySource == KeySource::kNone) {
    Usage("no key given: use --key-prompt, --key-file FILE, --key-env NAME or --key TEXT");
  }
  // Both options only shape the deciphered output, so they are refused with encrypt and info.
  if (options.length && options.command != Command::kDecrypt) Usage("--length applies to decrypt only");
  if (!options.fillCheck && options.command != Command::kDecrypt) Usage("--no-fill-check applies to decrypt only");
  // Checked here so that two or more extra words give a single message.
  if (positional.size() > 1) Usage("more than one input file given");
  // With no input word, options.input keeps its default from Options.
  if (!positional.empty()) options.input = positional.front();
  return options;
}

}  // namespace qorcrypt
