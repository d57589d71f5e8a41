#!/usr/bin/env bash
# The Windows kit as a user of MSVC (or of mingw) takes it: for each Windows
# build, `cpack -G ZIP` makes Qor_enc1-<version>-win32.zip / -win64.zip, and
# the unpacked zip must hold the DLL and qorcrypt.exe stripped with their
# debug information beside them, both import libraries (Qor_enc1.lib,
# libQor_enc1.dll.a), the .def, the header, the CMake and pkg-config files,
# README, CHANGELOG and LICENSE; both binaries carry the project version in
# their version resource; the CMake package names Qor_enc1.lib to an MSVC-ABI
# consumer and libQor_enc1.dll.a to a mingw one. Then a host with no C
# runtime (tests/windows/msvc_host/msvc_host.c), compiled by clang-14 for
# *-pc-windows-msvc and linked by lld-link-14 (with its default /safeseh on
# 32-bit x86) against the kit's Qor_enc1.lib, runs under wine beside the
# kit's DLL and must print the ciphertext the Linux qorcrypt writes.
#
#   tests/windows/windows_msvc_kit.sh LINUX_BUILD WINDOWS_BUILD...
#   e.g. tests/windows/windows_msvc_kit.sh build/dev build/mingw-i686 build/mingw-x86_64
#
# Exit status 0 when every case passed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=windows_kit_start.sh
source "$root/tests/windows/windows_kit_start.sh"
qor_kit_start "windows MSVC kit" "$@"

clang=clang-14 lld_link=lld-link-14 dlltool=llvm-dlltool-14
for tool in "$clang" "$lld_link" "$dlltool" cmake cpack unzip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "windows MSVC kit: FAIL: $tool is missing (.ci/run installs it)"; exit 1; }
done

for build in "${windows_builds[@]}"; do
  build="$(realpath "$build")"
  if [[ "$(basename "$build")" == *i686* ]]; then
    arch=win32 target=i686-pc-windows-msvc machine=i386 objdump=i686-w64-mingw32-objdump
  else
    arch=win64 target=x86_64-pc-windows-msvc machine=i386:x86-64 objdump=x86_64-w64-mingw32-objdump
  fi
  name="$(basename "$build") ($arch)"
  echo "=== the Windows kit of $name"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  out="$work/$arch"
  mkdir -p "$out"

  # --- The zip ---------------------------------------------------------------
  if ! (cd "$build" && cpack -G ZIP -B "$out" >"$out/cpack.log" 2>&1); then
    fail "$name: cpack -G ZIP"; tail -n 20 "$out/cpack.log"; continue
  fi
  zip="$out/Qor_enc1-$version-$arch.zip"
  if [ ! -f "$zip" ]; then fail "$name: $zip was not made ($(ls "$out" | tr '\n' ' '))"; continue; fi
  ok
  unzip -q "$zip" -d "$out/unpacked"
  kit="$out/unpacked/Qor_enc1-$version-$arch"
  missing=()
  for file in bin/Qor_enc1.dll bin/Qor_enc1.dll.debug bin/qorcrypt.exe bin/qorcrypt.exe.debug \
      lib/Qor_enc1.lib lib/libQor_enc1.dll.a lib/Qor_enc1.def include/qor_enc1.h \
      lib/cmake/Qor_enc1/Qor_enc1Config.cmake lib/pkgconfig/Qor_enc1.pc \
      share/doc/qor-enc1/README.md share/doc/qor-enc1/CHANGELOG.md share/doc/qor-enc1/LICENSE; do
    [ -f "$kit/$file" ] || missing+=("$file")
  done
  if [ "${#missing[@]}" -eq 0 ]; then ok; else fail "$name: the kit lacks ${missing[*]}"; fi
  if grep -q "The Qor_enc1 authors" "$kit/share/doc/qor-enc1/LICENSE" 2>/dev/null; then ok; else fail "$name: no licence text"; fi

  # Stripped binaries, their debug information in the .debug files beside them.
  for binary in Qor_enc1.dll qorcrypt.exe; do
    sections=$("$objdump" -h "$kit/bin/$binary" 2>/dev/null)
    debug_sections=$("$objdump" -h "$kit/bin/$binary.debug" 2>/dev/null)
    if ! grep -q '\.debug_info' <<<"$sections" && grep -q '\.gnu_debuglink' <<<"$sections" &&
        grep -q '\.debug_info' <<<"$debug_sections"; then ok; else
      fail "$name: $binary is not stripped with its debug information in $binary.debug"
    fi
    if strings -el "$kit/bin/$binary" | grep -A1 -x FileVersion | grep -qx "$version"; then ok; else
      fail "$name: $binary has no FileVersion $version"
    fi
  done

  # The CMake package names the import library of the consumer's toolchain.
  for consumer in msvc mingw; do
    expected=$([ "$consumer" = msvc ] && echo "$kit/lib/Qor_enc1.lib" || echo "$kit/lib/libQor_enc1.dll.a")
    flags=()
    [ "$consumer" = msvc ] && flags=(-DCONSUMER_SIMULATES_MSVC=ON)
    shown=$(cmake -S "$root/tests/windows/msvc_host" -B "$out/package-$consumer" -DCMAKE_SYSTEM_NAME=Windows \
      "-DCMAKE_PREFIX_PATH=$kit" "${flags[@]}" 2>&1 | sed -n 's/^-- import library: //p')
    if [ "$shown" = "$expected" ]; then ok; else
      fail "$name: the CMake package gives a $consumer consumer '$shown', not $expected"
    fi
  done

  # --- A CRT-free MSVC-ABI host linked against Qor_enc1.lib --------------------
  # kernel32's three functions, as an import library (no Windows SDK here).
  if [ "$arch" = win32 ]; then
    printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n' >"$out/kernel32.def"
    kill_at=(-k)
  else
    printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle\nWriteFile\nExitProcess\n' >"$out/kernel32.def"
    kill_at=()
  fi
  host="$out/run/msvc_host.exe"
  mkdir -p "$out/run"
  if "$dlltool" -m "$machine" "${kill_at[@]}" -d "$out/kernel32.def" -l "$out/kernel32.lib" &&
      "$clang" --target="$target" -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Wextra -Werror \
        -I "$kit/include" -c "$root/tests/windows/msvc_host/msvc_host.c" -o "$out/msvc_host.obj" &&
      "$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib "/out:$host" "$out/msvc_host.obj" \
        "$kit/lib/Qor_enc1.lib" "$out/kernel32.lib"; then
    ok
  else
    fail "$name: the MSVC-ABI host did not compile or link against Qor_enc1.lib"
    continue
  fi
  cp "$kit/bin/Qor_enc1.dll" "$out/run/"
  if ! qor_wine_up "$build"; then fail "$name: cannot create the wine prefix"; continue; fi
  printed=$("$qor_wine" "$host" | tr -d '\r')
  if qor_host_printed_reference "$printed" 'msvc kit key' 'a message from a host with no C runtime'; then
    ok
  else
    fail "$name: the MSVC-ABI host printed '$printed'"
  fi
  qor_wine_down
done

echo "=== the Windows kit for MSVC and mingw hosts: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
