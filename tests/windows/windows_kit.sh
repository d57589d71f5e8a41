#!/usr/bin/env bash
# Runs qorcrypt.exe of each Windows build under wine (32-bit builds under a
# win32 prefix, x86-64 builds under wine64) and checks that it writes the
# same bytes as the Linux qorcrypt: encrypt through a file and through
# standard output, decrypt --length back, every key source, an existing
# output file replaced with no temporary file left, a refused input that
# leaves the old output alone, Ctrl-C removing the temporary file and ending
# the run with Windows' exit code for it, and a key typed at the console. Then
# installs each build and checks the kit a Windows user gets: qorcrypt.exe
# finding the DLL beside it, the DLL's version resource, and a C host linked
# with the flags of the installed Qor_enc1.pc.
#
#   tests/windows/windows_kit.sh LINUX_BUILD WINDOWS_BUILD...
#   e.g. tests/windows/windows_kit.sh build/dev build/mingw-i686 build/mingw-x86_64
#
# LINUX_BUILD must hold tools/qorcrypt/qorcrypt (any Linux preset builds it).
# Exit status 0 when every case passed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=windows_kit_start.sh
source "$root/tests/windows/windows_kit_start.sh"
qor_kit_start "windows round trip" "$@"

# Lengths: empty, short, one block, a partial block, and several 64 KiB
# chunks (--chunk-size) with a tail. Bytes 0x0a and 0x1a are in every sample,
# so a text-mode stream on Windows would show.
lengths=(0 1 8 13 200003)
python3 - "$work" "${lengths[@]}" <<'EOF'
import sys
work, lengths = sys.argv[1], [int(n) for n in sys.argv[2:]]
for n in lengths:
    with open(f"{work}/plain-{n}", "wb") as f:
        f.write(bytes(((i * 151) ^ (i >> 5) ^ 0x0a) & 0xFF for i in range(n)))
EOF
printf '%s' 'key from a file, no newline' >"$work/key"
export QOR_ROUNDTRIP_KEY="key from the environment"

windows_path() { echo "Z:${1//\//\\}"; }

for build in "${windows_builds[@]}"; do
  build="$(realpath "$build")"
  exe="$build/tools/qorcrypt/qorcrypt.exe"
  if [ ! -f "$exe" ]; then
    fail "$(basename "$build"): $exe was not built"
    continue
  fi
  if ! qor_wine_up "$build"; then
    fail "$(basename "$build"): cannot create the wine prefix"
    continue
  fi
  wine=$qor_wine arch=$WINEARCH
  name="$(basename "$build") ($arch)"
  echo "=== qorcrypt.exe under wine: $name"
  win() { "$wine" "$exe" "$@"; }

  # The tool finds the DLL beside itself: no --module anywhere here.
  if win --version | grep -q '^module 1\.0 (Blowfish'; then ok; else fail "$name: --version does not show the module"; fi

  for n in "${lengths[@]}"; do
    plain="$work/plain-$n"
    for source in text file env; do
      case $source in
        text) key_args=(--key "typed key") ;;
        file) key_args=(--key-file "$(windows_path "$work/key")") ;;
        env) key_args=(--key-env QOR_ROUNDTRIP_KEY) ;;
      esac
      linux_key_args=("${key_args[@]}")
      [ "$source" = file ] && linux_key_args=(--key-file "$work/key")
      case_name="$name: $n bytes, key from $source"
      "$reference" encrypt "${linux_key_args[@]}" "$plain" -o "$work/expected" || { fail "$case_name: Linux qorcrypt"; continue; }

      rm -f "$work/cipher" "$work/back"
      win encrypt "${key_args[@]}" --chunk-size 65536 "$(windows_path "$plain")" -o "$(windows_path "$work/cipher")"
      if cmp -s "$work/cipher" "$work/expected"; then ok; else fail "$case_name: encrypt -o differs from Linux"; fi
      win encrypt "${key_args[@]}" <"$plain" >"$work/stdout-cipher"
      if cmp -s "$work/stdout-cipher" "$work/expected"; then ok; else fail "$case_name: encrypt to stdout differs"; fi
      win decrypt "${key_args[@]}" --length "$n" "$(windows_path "$work/expected")" -o "$(windows_path "$work/back")"
      if cmp -s "$work/back" "$plain"; then ok; else fail "$case_name: decrypt --length did not give the plaintext"; fi
    done
  done

  # Replacing an existing file leaves no temporary file; a refused input
  # (13 bytes cannot be ciphertext) leaves the old output as it was.
  mkdir -p "$work/out-$arch"
  printf 'old output' >"$work/out-$arch/out"
  win encrypt --key k "$(windows_path "$work/plain-13")" -o "$(windows_path "$work/out-$arch/out")"
  "$reference" encrypt --key k "$work/plain-13" -o "$work/expected"
  if cmp -s "$work/out-$arch/out" "$work/expected" && [ "$(ls -A "$work/out-$arch")" = out ]; then ok; else
    fail "$name: replacing an existing output"
  fi
  printf 'old output' >"$work/out-$arch/out"
  if win decrypt --key k "$(windows_path "$work/plain-13")" -o "$(windows_path "$work/out-$arch/out")" 2>/dev/null; then
    fail "$name: a 13-byte ciphertext was accepted"
  elif [ "$(cat "$work/out-$arch/out")" = "old output" ] && [ "$(ls -A "$work/out-$arch")" = out ]; then ok; else
    fail "$name: a refused input changed the output or left a file"
  fi

  # Ctrl-C (wine turns SIGINT into the console event) in the middle of a run
  # from a pipe that stays open: the temporary file must go, no output appear.
  rm -rf "$work/ctrl-c-$arch" && mkdir "$work/ctrl-c-$arch" && mkfifo "$work/ctrl-c-$arch/in"
  # Started directly, not through a function: a background subshell would
  # take the SIGINT itself.
  "$wine" "$exe" encrypt --key k --chunk-size 8 -o "$(windows_path "$work/ctrl-c-$arch/out")" \
    <"$work/ctrl-c-$arch/in" &
  pid=$!
  exec {writer}>"$work/ctrl-c-$arch/in"
  printf 'first block and some more' >&"$writer"
  for _ in $(seq 100); do
    ls -A "$work/ctrl-c-$arch" | grep -q 'qorcrypt-tmp$' && break
    sleep 0.2
  done
  if ! ls -A "$work/ctrl-c-$arch" | grep -q 'qorcrypt-tmp$'; then
    fail "$name: Ctrl-C: no temporary file appeared"
  fi
  kill -INT "$pid"
  # Closing the pipe lets a run that ignored the interrupt finish (and fail
  # the check below) instead of waiting for input for ever.
  sleep 2
  exec {writer}>&-
  status=0
  wait "$pid" || status=$?
  if [ "$(ls -A "$work/ctrl-c-$arch")" = in ]; then ok; else
    fail "$name: Ctrl-C left $(ls -A "$work/ctrl-c-$arch" | tr '\n' ' ')"
  fi
  # STATUS_CONTROL_C_EXIT, 0xC000013A, of which wine passes on the low byte.
  if [ "$status" -eq $((0xC000013A & 0xFF)) ]; then ok; else fail "$name: Ctrl-C gave exit status $status"; fi

  # A key typed at the console: asked twice to encrypt and once to decrypt,
  # never shown; keys that differ, or Ctrl-C at the prompt, write nothing.
  typed="typed at the console"
  at_console() { python3 "$root/tests/windows/type_at_console.py" "$work/screen" "$@" 2>"$work/stderr"; }
  "$reference" encrypt --key "$typed" "$work/plain-200003" -o "$work/expected"
  rm -f "$work/typed-cipher" "$work/typed-back"
  if at_console "$typed" "$typed" -- "$wine" "$exe" encrypt --key-prompt "$(windows_path "$work/plain-200003")" \
      -o "$(windows_path "$work/typed-cipher")" && cmp -s "$work/typed-cipher" "$work/expected" &&
      [ "$(grep -o key "$work/screen" | wc -l)" -eq 2 ] && ! grep -qF "$typed" "$work/screen"; then
    ok
  else
    fail "$name: a key typed at the console to encrypt: $(cat -v "$work/stderr" "$work/screen")"
  fi
  if at_console "$typed" -- "$wine" "$exe" decrypt --key-prompt --length 200003 \
      "$(windows_path "$work/expected")" -o "$(windows_path "$work/typed-back")" &&
      cmp -s "$work/typed-back" "$work/plain-200003" && ! grep -qF "$typed" "$work/screen"; then
    ok
  else
    fail "$name: a key typed at the console to decrypt: $(cat -v "$work/stderr" "$work/screen")"
  fi
  # Each refusal with what it must say: wine's console turns a typed Ctrl-C
  # into the interrupt event (where Windows, echo and processing off, hands
  # the character to qorcrypt, which says "interrupted" and exits with 1).
  # Fields: the case; its exit status and message (a pattern); the lines typed.
  for refused in "keys that differ;^1 .*differ;$typed;another key" \
      $'Ctrl-C at the prompt;^(58 |1 .*interrupted);half\x03'; do
    IFS=';' read -r -a fields <<<"$refused"
    rm -rf "$work/refused" && mkdir "$work/refused"
    status=0
    at_console "${fields[@]:2}" -- "$wine" "$exe" encrypt --key-prompt "$(windows_path "$work/plain-13")" \
      -o "$(windows_path "$work/refused/out")" || status=$?
    said="$status $(tr -d '\r\n' <"$work/stderr")"
    if ! grep -Eq "${fields[1]}" <<<"$said"; then
      fail "$name: ${fields[0]}: exit status and message '$said'"
    elif [ -n "$(ls -A "$work/refused")" ]; then
      fail "$name: ${fields[0]}: left $(ls -A "$work/refused" | tr '\n' ' ')"
    else
      ok
    fi
  done

  # The installed kit: qorcrypt.exe beside the DLL in bin/, the DLL's version
  # resource, and a C host compiled and linked with pkg-config's flags.
  prefix="$work/prefix-$arch"
  if cmake --install "$build" --prefix "$prefix" >"$work/install-$arch.log" 2>&1; then ok; else
    fail "$name: cmake --install (see below)"; cat "$work/install-$arch.log"
  fi
  if "$wine" "$prefix/bin/qorcrypt.exe" --version | tr -d '\r' | grep -qiF "$(windows_path "$prefix/bin/Qor_enc1.dll")"; then
    ok
  else
    fail "$name: the installed qorcrypt.exe does not load the installed DLL"
  fi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  if strings -el "$prefix/bin/Qor_enc1.dll" | grep -A1 -x FileVersion | grep -qx "$version"; then ok; else
    fail "$name: the DLL has no FileVersion resource with the project version"
  fi
  triple=$([ "$arch" = win32 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
  if flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs Qor_enc1) &&
      # shellcheck disable=SC2086
      "$triple-gcc-win32" -std=c11 "$root/tests/packaging/consumer/consumer.c" $flags -o "$work/consumer-$arch.exe" &&
      out=$(WINEPATH="$(windows_path "$prefix/bin")" "$wine" "$work/consumer-$arch.exe" "kit key" "a message for the kit" |
        tr -d '\r') &&
      qor_host_printed_reference "$out" "kit key" "a message for the kit"; then
    ok
  else
    fail "$name: a host built with pkg-config's flags (${flags:-none}) did not link or run: ${out:-}"
  fi

  qor_wine_down
done

echo "=== qorcrypt.exe under wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
