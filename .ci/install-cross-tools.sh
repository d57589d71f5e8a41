#!/usr/bin/env bash
# Installs what the cross-built Linux suites need (qor_cross_packages in
# .ci/packages.sh) and makes the s390x sysroot (scripts/internal/make-s390x-sysroot.sh;
# libssl-dev:s390x cannot be installed beside the host's). Whatever is
# present already is left alone. The cross compilers conflict with
# gcc-multilib/g++-multilib, which apt removes; nothing here needs them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=packages.sh
source .ci/packages.sh
bash .ci/apt-install-missing.sh "cross tools" "${qor_cross_packages[@]}"
scripts/internal/make-s390x-sysroot.sh
