#!/usr/bin/env bash
# Every option a program's --help lists is in its man page, and the page renders without
# warnings. Arguments: the program, its man page.
set -euo pipefail
program=$1
page=$2
missing=0
for option in $("$program" --help | grep -oE '^\s+(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
  escaped=${option//-/\\\\-}
  if ! grep -q -- "\\\\fB${escaped}\\\\fR" "$page"; then
    echo "$page lacks $option" >&2
    missing=1
  fi
done
if command -v groff > /dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
fi
exit $missing
