#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: both programs on PATH run from the whole program folder,
# and removing what the manifest lists leaves nothing behind.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zarnith-install.XXXXXXXX)
trap 'rm -rf -- "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

# A component of its own writes its own manifest: a user's install_manifest.txt stays as it was.
cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
manifest=$build/install_manifest_Unspecified.txt

version=$(env -i PATH="$prefix/bin:/usr/bin:/bin" zarnith-rec --version) ||
    fail "zarnith-rec --version failed"
grep -q "^zarnith-rec [0-9]" <<<"$version" || fail "unexpected zarnith-rec --version: $version"
window=$(readlink -f "$prefix/bin/Zarnith")
[ -x "$window" ] || fail "bin/Zarnith does not lead to an executable"
[ -f "$(dirname "$window")/skin/zarnith.png" ] || fail "no skin beside $window"
grep -q "^Exec=\"$prefix/.*/Zarnith\"$" "$prefix/share/applications/zarnith.desktop" ||
    fail "the desktop entry does not start the installed Zarnith"

xargs rm -f -- <"$manifest"
left=$(find "$prefix" -not -type d)
[ -z "$left" ] || fail "left after removing the manifest's files: $left"
