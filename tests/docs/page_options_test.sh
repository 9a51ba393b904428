#!/usr/bin/env bash
# A program's page in docs/ against its --help: every option --help lists is in a row of the
# page's tables (or of the pages named after it, whose options it shares: the gateway's line
# options are vantrel-poll's), and every option a row's first cell names is one --help lists.
# Arguments: the program, its page, and the pages it shares options with.
set -euo pipefail
program=$1
page=$2
shift 2
# --help-all is Qt's, added with --help.
listed=$("$program" --help | grep -oE '^\s+(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' |
  grep -vx -- --help-all | sort -u)
rows=$(grep -hE '^\|' "$page" "$@" || true)
failed=0
for option in $listed; do
  if ! grep -qE -- "\`$option[ \`=]" <<< "$rows"; then
    echo "$page: no table row names $option" >&2
    failed=1
  fi
done
first=$(grep -E '^\|' "$page" | cut -d'|' -f2 | grep -oE -- '`--[a-z-]+' | grep -oE -- '--[a-z-]+' |
  sort -u || true)
for option in $first; do
  if [ "$option" != --help-all ] && ! grep -qx -- "$option" <<< "$listed"; then
    echo "$page: a row names $option, which --help does not list" >&2
    failed=1
  fi
done
exit $failed
