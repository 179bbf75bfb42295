#!/usr/bin/env bash
# Installs the build into STAGE and checks what a desktop needs from it: both programs in bin/
# with every library found, the desktop entry (valid, opening files with %F, listing the kinds
# of files the slots take) and the scalable icon.
# Usage: install_test.sh BUILD_DIR STAGE
set -euo pipefail
build=$1
stage=$2
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for program in reelsmith reelsmith-render; do
  [ -x "$stage/bin/$program" ] || fail "bin/$program is not installed"
  libraries=$(ldd "$stage/bin/$program")
  if grep -q 'not found' <<<"$libraries"; then
    fail "bin/$program misses libraries: $(grep 'not found' <<<"$libraries")"
  fi
done
usage=$("$stage/bin/reelsmith-render" --help 2>&1) || fail "bin/reelsmith-render --help failed"
grep -q '^usage: reelsmith-render' <<<"$usage" || fail "bin/reelsmith-render does not run"

entry=$stage/share/applications/reelsmith.desktop
icon=$stage/share/icons/hicolor/scalable/apps/reelsmith.svg
[ -f "$entry" ] || fail "no desktop entry"
[ -f "$icon" ] || fail "no scalable icon"
grep -qxF "Exec=$stage/bin/reelsmith %F" "$entry" ||
  fail "the entry does not open files with %F by the installed program's full path"
grep -q '^Icon=reelsmith$' "$entry" || fail "the entry names another icon"
for type in image/jpeg image/png image/gif image/bmp image/tiff image/webp video/x-msvideo \
  video/quicktime video/mpeg video/mp4 video/x-matroska video/webm video/3gpp video/mp2t; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "the entry does not list $type"
done
grep -q '<svg' "$icon" || fail "the icon is not SVG"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
  echo "desktop-file-validate accepts $entry"
else
  echo "desktop-file-validate is not installed; the entry was checked by its lines only"
fi
echo "installed into $stage"
