#!/usr/bin/env bash
# Installs the build into STAGE and checks what a desktop needs from it: both programs in bin/
# with every library found, the desktop entry (valid, opening files with %F, listing the kinds
# of files the slots take) and the scalable icon; the project file's type and the refreshed
# caches; AppStream metadata, manual pages and bash completion.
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

# The project file's type, and the desktop's caches the install refreshed.
grep -q '^MimeType=.*application/x-reelsmith-xtl;' "$entry" || fail "the entry does not list projects"
[ -f "$stage/share/mime/packages/reelsmith.xml" ] || fail "no MIME type for projects"
if command -v update-mime-database >/dev/null; then
  grep -qx '50:application/x-reelsmith-xtl:\*\.xtl' "$stage/share/mime/globs2" ||
    fail "the install did not refresh the MIME cache with *.xtl"
fi
if command -v update-desktop-database >/dev/null; then
  grep -qx 'application/x-reelsmith-xtl=reelsmith.desktop;' \
    "$stage/share/applications/mimeinfo.cache" ||
    fail "the install did not refresh the entries' cache with the project type"
fi

# AppStream metadata, as software centres read it.
metainfo=$stage/share/metainfo/io.github.reelsmith.Reelsmith.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metadata"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the AppStream metadata"

# Manual pages that man renders without a warning; reelsmith-render's names every option its
# usage names.
for page in reelsmith reelsmith-render; do
  file=$stage/share/man/man1/$page.1
  [ -f "$file" ] || fail "no manual page for $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
done
manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$stage/share/man/man1/reelsmith-render.1")
options=$(grep -oE -- '(^|[][ ,])--?[A-Za-z][-A-Za-z0-9]*' <<<"$usage" | grep -oE -- '-.*' | sort -u)
for option in $options; do
  grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$manual" ||
    fail "the manual page of reelsmith-render does not describe $option"
done

# Completion for bash: the program's options, project files after -i, any file for a slot.
completion=$stage/share/bash-completion/completions/reelsmith-render
[ -f "$completion" ] || fail "no bash completion for reelsmith-render"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/a.jpg" "$files/my show.xtl" "$files/OLD.XTL" "$files/out.avi"
mkdir "$files/shows"
complete_words() {  # complete_words WORD...: the completions of the last word, one a line
  (cd "$files" && bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _reelsmith_render "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' "$completion" "$@")
}
[ "$(complete_words "$stage/bin/reelsmith-render" --fr)" = "--frames" ] ||
  fail "bash completion does not complete --fr to --frames"
[ "$(complete_words "$stage/bin/reelsmith-render" -o x.avi -i "")" = $'OLD.XTL\nmy show.xtl\nshows' ] ||
  fail "bash completion after -i offers: $(complete_words "$stage/bin/reelsmith-render" -i "")"
[ "$(complete_words "$stage/bin/reelsmith-render" a)" = "a.jpg" ] ||
  fail "bash completion does not offer a slot file"
echo "installed into $stage"
