#!/usr/bin/env bash
# Installs what the Windows builds and the 32-bit x86 Linux build need
# (qor_windows_packages in .ci/packages.sh, which says what each is for).
# Recommends are skipped: the console test hosts need none of wine's
# graphics, sound or font packages, and they would dominate the install time.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=packages.sh
source .ci/packages.sh
bash .ci/apt-install-missing.sh "windows tools" "${qor_windows_packages[@]}"
