# Sourced by the scripts that start the programs: a runtime folder for the
# remote control's sockets. The caller's XDG_RUNTIME_DIR is used as it is
# when it is a folder of this user that nobody else may enter; its mode is
# never changed (it may be a folder of the whole system). Otherwise, or when
# none is given, a private folder of the script's own, removed at exit.
#   use_runtime_dir NAME     NAME: the script, for its message
use_runtime_dir() {
  local given=${XDG_RUNTIME_DIR:-} why=""
  if [ -n "$given" ]; then
    if [ "${given#/}" = "$given" ]; then
      why="is not a full path"
    elif [ -L "$given" ]; then
      why="is a link"
    elif [ ! -d "$given" ]; then
      why="is not a folder"
    elif [ ! -O "$given" ]; then
      why="belongs to user $(stat -c %u "$given")"
    elif [ $(( 8#$(stat -c %a "$given") & 8#077 )) -ne 0 ]; then
      why="is open to other users (mode $(stat -c %04a "$given"))"
    else
      return 0
    fi
    echo "$1: XDG_RUNTIME_DIR=$given $why: not used, the programs get a folder of their own" >&2
  fi
  runtime_dir_made=$(mktemp -d)  # mode 0700 whatever the umask
  trap 'rm -rf "$runtime_dir_made"' EXIT
  export XDG_RUNTIME_DIR=$runtime_dir_made
}
