#!/usr/bin/env bash
# Every script of scripts/ answers --help and -h with its usage, and does nothing else: run from a
# copy of the folder with no sources beside it, a script that went on to build, install or start a
# server would fail or leave files behind.
# Usage: tests/scripts_help_test.sh SOURCE_DIR
set -euo pipefail
copy=$(mktemp -d /tmp/zarnith-help.XXXXXXXX)
trap 'rm -rf -- "$copy"' EXIT
cp -r "$1/scripts" "$copy/"
before=$(find "$copy" | sort)
status=0
for script in "$copy"/scripts/*; do
    for option in --help -h; do
        name="$(basename "$script") $option"
        code=0
        out=$(timeout 20 "$script" "$option" </dev/null 2>&1) || code=$?
        if [ "$code" -ne 0 ]; then
            echo "$name: exit status $code: $out" >&2
            status=1
        elif ! grep -q "Usage:" <<<"$out"; then
            echo "$name: no usage in: $out" >&2
            status=1
        fi
    done
done
[ "$(find "$copy" | sort)" = "$before" ] || { echo "files appeared under $copy" >&2; status=1; }
exit $status
