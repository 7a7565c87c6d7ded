# Test support, sourced by the test scripts that act as another user, so that they pass wherever
# the checkout lies (a home of mode 0700 lets no other user in):
#
#   copy_checkout DEST FOLDER...
#       copies scripts/, tests/support/ and each FOLDER of the checkout (relative to its top)
#       into DEST/checkout, and the build's bin/ and lib/ (KOV_BUILD_DIR, default build/) into
#       DEST/build: hard links where every file is readable by all and the file system allows,
#       else copies made readable by all. The copies' folders are open to every user.
#
#   run_as_user UID SCRIPT [ARGUMENTS...]
#       runs the script of this checkout as user and group UID from such a copy in a fresh folder
#       below ${TMPDIR:-/tmp} (HOME=/tmp, KOV_BUILD_DIR and the library path naming the copy, as
#       the programs' own run path names the checkout's build), removes the copy and exits with
#       the script's exit code. Only root can act as another user: anyone else gets exit code 77
#       and the reason, which a test whose SKIP_RETURN_CODE is 77 shows as skipped.
kov_checkout_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

copy_checkout() {
  local dest=$1 build part
  shift
  build=$(cd "${KOV_BUILD_DIR:-$kov_checkout_root/build}" && pwd)
  mkdir -p "$dest/checkout" "$dest/build"
  for part in scripts tests/support "$@"; do
    mkdir -p "$dest/checkout/$(dirname "$part")"
    [ -e "$dest/checkout/$part" ] || cp -a "$kov_checkout_root/$part" "$dest/checkout/$part"
  done
  chmod -R a+rX "$dest/checkout"
  for part in bin lib; do
    # Linked only when every file is readable by all already (a link shares the file's mode).
    if [ -n "$(find "$build/$part" -type f ! -perm -a+r -print -quit)" ] ||
      ! cp -al "$build/$part" "$dest/build/" 2>/dev/null; then
      rm -rf "${dest:?}/build/$part"
      cp -a "$build/$part" "$dest/build/"
      chmod -R a+rX "$dest/build/$part"
    fi
  done
  find "$dest" -type d -exec chmod a+rx {} +
}

run_as_user() {
  local uid=$1 script=$2 rel copy rc=0
  shift 2
  if [ "$(id -u)" != 0 ]; then
    echo "$(basename "$script"): skipped: only root can run it as user $uid"
    exit 77
  fi
  script="$(cd "$(dirname "$script")" && pwd)/$(basename "$script")"
  rel=${script#"$kov_checkout_root"/}
  [ "$rel" != "$script" ] || { echo "run_as_user: $script is not in $kov_checkout_root" >&2; exit 1; }
  copy=$(mktemp -d "${TMPDIR:-/tmp}/kovasuser.XXXXXX")
  copy_checkout "$copy" "$(dirname "$rel")"
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env HOME=/tmp KOV_BUILD_DIR="$copy/build" \
    LD_LIBRARY_PATH="$copy/build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$copy/checkout/$rel" "$@" || rc=$?
  rm -rf -- "$copy"
  exit "$rc"
}
