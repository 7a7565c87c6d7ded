#!/usr/bin/env bash
# The operator tests that act as another user pass from a checkout below a folder no other user
# may enter (mode 0700, as many homes are made): the checkout's scripts and build are copied below
# such a folder, and a read-only case (which runs as user 65534 when started by root) runs from
# there.
# Usage: closedfolder.sh   (KOV_BUILD_DIR names the build)
set -euo pipefail
# shellcheck source=../support/otheruser.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/otheruser.sh"
closed=$(mktemp -d "${TMPDIR:-/tmp}/kovclosed.XXXXXX")
trap 'rm -rf -- "$closed"' EXIT
chmod 0700 "$closed"
copy_checkout "$closed/home" tests/demo
KOV_BUILD_DIR="$closed/home/build" "$closed/home/checkout/tests/demo/operator.sh" readonly_before_update
echo "an operator case that acts as another user passes from a checkout below a folder of mode 0700"
