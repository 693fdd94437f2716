#!/bin/sh
# freshrun.sh SCRATCH PROGRAM_FOLDER COMMAND [ARGS...]: runs a test in its
# scratch folder, emptied first, so that nothing a former run left there is
# read back. Unless PROGRAM_FOLDER is "-", COMMAND (the test executable) runs
# from a link in that folder, emptied too: what the program keeps beside
# itself (its settings, downloads, known hosts) starts anew on every run and
# never lands in the build tree.
set -e
scratch=$1
programs=$2
shift 2
# A run killed while a folder of its scratch was made immutable (a folder
# that takes no new entry) leaves it so: it is opened before it is emptied.
if [ -d "$scratch" ] && command -v chattr >/dev/null; then
  chattr -R -f -i "$scratch" 2>/dev/null || true
fi
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
if [ "$programs" != "-" ]; then
  rm -rf "$programs"
  mkdir -p "$programs"
  program="$programs/$(basename "$1")"
  # A hard link is where the program runs from; a symbolic one would resolve
  # back to the build tree.
  ln "$1" "$program" 2>/dev/null || cp "$1" "$program"
  shift
  exec "$program" "$@"
fi
exec "$@"
