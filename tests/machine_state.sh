#!/usr/bin/env bash
# The suite's check of itself: it leaves the machine's folders that the
# program reaches by fixed names as it found them. Run first, it notes their
# state; run last, it compares.
#   machine_state.sh record|compare STATE_FILE
# The folders: the machine's settings (/etc/qv, which root's run of the
# program makes when nothing names another), and this user's fallback folders
# in /tmp (settings without a home, the remote control without a runtime
# folder, Qt's runtime folder).
set -euo pipefail
mode=$1 state=$2
user=$(id -un 2>/dev/null || id -u)
folders=(/etc/qv "/tmp/qv-config-$(id -u)" "/tmp/qv-dde-$(id -u)" "${TMPDIR:-/tmp}/runtime-$user")

snapshot() {
  local f
  for f in "${folders[@]}"; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      # kind, mode, owner, size, inode, modification and change times, to the nanosecond
      find "$f" -printf '%p %y %m %U:%G %s %i %T@ %C@\n' 2>&1 | LC_ALL=C sort
    else
      echo "$f absent"
    fi
  done
}

case $mode in
  record)
    mkdir -p "$(dirname "$state")"
    snapshot >"$state"
    echo "machine folders before the suite:"
    cat "$state" ;;
  compare)
    if [ ! -f "$state" ]; then
      echo "no record of the machine folders before the suite ($state)" >&2
      exit 1
    fi
    if ! changes=$(diff "$state" <(snapshot)); then
      echo "the suite changed the machine's folders (< before, > now):" >&2
      echo "$changes" >&2
      echo "a test reached them by their fixed names: give every program it starts folders of its own" \
           "(QV_REGISTRY_DIR, HOME, XDG_*)" >&2
      exit 1
    fi
    echo "machine folders as before the suite:"
    cat "$state" ;;
  *) echo "usage: $0 record|compare STATE_FILE" >&2; exit 2 ;;
esac
