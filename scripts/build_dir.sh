# Sourced by the scripts that use a build: the build folder, TRQ_BUILD_DIR or
# build/native; a relative one is read from the source folder, as the default
# is, whatever folder the script is started from.
#   trq_build_dir SOURCE_FOLDER     prints it
trq_build_dir() {
  local b=${TRQ_BUILD_DIR:-build/native}
  case $b in
    /*) printf '%s\n' "$b" ;;
    *) printf '%s\n' "$1/$b" ;;
  esac
}
