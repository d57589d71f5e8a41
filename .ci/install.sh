#!/usr/bin/env bash
# Installs what one of the README's two commands needs and this machine
# lacks, from the lists in .ci/packages.sh; whatever is present is left
# alone, so on a prepared machine this costs a dpkg query per package.
#
#   .ci/install.sh demo     cmake, ninja, g++ (scripts/demo.sh)
#   .ci/install.sh check    everything scripts/check.sh builds and runs with
#
# Not root: apt-get runs through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=packages.sh
source .ci/packages.sh

case ${1:-} in
  demo) bash .ci/apt-install-missing.sh "demo packages" "${qor_demo_packages[@]}" ;;
  check)
    bash .ci/apt-install-missing.sh "test packages" "${qor_check_packages[@]}"
    bash .ci/install-windows-tools.sh
    bash .ci/install-cross-tools.sh ;;
  *) echo "usage: $0 demo|check" >&2; exit 2 ;;
esac
