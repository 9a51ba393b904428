#!/usr/bin/env bash
# vantrel-poll's page against the program: its options table names every option --help lists,
# a serial setting's row quotes its own refusal, and the README's make run sample shows the
# table's header as the program prints it. Arguments: vantrel-poll, docs/vantrel-poll.md, the
# README.
set -euo pipefail
program=$1
page=$2
readme=$3
# The page's "### Options" table, up to the next heading.
section=$(awk '/^### Options$/ {on = 1; next} on && /^#/ {exit} on' "$page")
rows=$(grep -E '^\| ' <<< "$section" || true)
if [ -z "$rows" ]; then
  echo "$page: no options table under \"### Options\"" >&2
  exit 1
fi
failed=0
# --help-all is Qt's, added with --help.
for option in $("$program" --help | grep -oE '^\s+(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' |
  grep -vx -- --help-all); do
  if ! grep -qF -- "\`$option" <<< "$rows"; then
    echo "$page: vantrel-poll's options table lacks $option" >&2
    failed=1
  fi
done
# "| `--parity ...` | ... (`--parity is for a serial line: ...`)": each row its own option.
while IFS= read -r row; do
  own=$(grep -oE -- '^\| `--[a-z-]+' <<< "$row" | grep -oE -- '--[a-z-]+')
  quoted=$(grep -oE -- '`--[a-z-]+ is for a serial line' <<< "$row" | grep -oE -- '--[a-z-]+')
  if [ "$own" != "$quoted" ]; then
    echo "$page: the $own row quotes the message of $quoted" >&2
    failed=1
  fi
done < <(grep -F 'is for a serial line' <<< "$rows" || true)
header=$("$program" --format table --once D0 2> /dev/null | sed -n 2p)
quick=$(awk '/^## Quick start/ {on = 1; next} on && /^## / {exit} on' "$readme")
if ! grep -qxF -- "    $header" <<< "$quick"; then
  echo "$readme: the make run sample lacks the table's header: $header" >&2
  failed=1
fi
exit $failed
