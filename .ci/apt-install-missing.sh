#!/usr/bin/env bash
# apt-install-missing.sh LABEL PACKAGE...
# Installs those of the Debian packages that are not installed yet, without
# their recommends, and says which. A package of a foreign architecture
# (wine32:i386, libssl-dev:arm64) gets its architecture added to dpkg first,
# so that the package lists include it. Nothing to install: no apt call at all.
set -euo pipefail
label=$1
shift

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "$label: all present ($*)"
  exit 0
fi

echo "$label: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# apt and dpkg need root; a user runs them through sudo.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
native=$(dpkg --print-architecture)
for package in "${missing[@]}"; do
  architecture=${package##*:}
  if [[ $package == *:* && $architecture != "$native" ]] \
      && ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    "${as_root[@]}" dpkg --add-architecture "$architecture"
  fi
done
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
