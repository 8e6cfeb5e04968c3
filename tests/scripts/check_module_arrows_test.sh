#!/usr/bin/env bash
# Runs scripts/check-module-arrows on small source trees: each case is a file to add, with one
# include line, the exit code expected and a text its report must hold.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cases=(
  "client/a.cpp|#include \"util/text.hpp\"|0|module arrows point one way"
  "client/a.cpp|#include \"client/b.hpp\"|0|module arrows point one way"
  "bridge/a.cpp|#include \"client/session.hpp\"|0|module arrows point one way"
  "bridge/a.cpp|#include <client/session.hpp>|0|module arrows point one way"
  "client/a.hpp|#include \"bridge/bridge_run.hpp\"|1|client/a.hpp:1: client/ may not include bridge/"
  "util/a.cpp|#include \"platform/env.hpp\"|1|util/a.cpp:1: util/ may not include platform/ (it may include: no other module)"
  "platform/a_posix.cpp|  #  include \"config/paths.hpp\"|1|platform/ may not include config/ (it may include: util)"
  "gadgets/a.cpp|#include \"util/text.hpp\"|1|gadgets: module missing from the table"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file line code expect <<<"$entry"
  tree=$scratch/src
  rm -rf "$tree"
  mkdir -p "$tree/util" "$tree/platform" "$tree/config" "$tree/client" "$tree/bridge"
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  out=$(bash "$root/scripts/check-module-arrows" "$tree" 2>&1)
  got=$?
  if [ "$got" != "$code" ] || [[ "$out" != *"$expect"* ]]; then
    echo "case $file ($line): exit $got, expected $code with \"$expect\"; report:"
    echo "$out"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "all ${#cases[@]} cases pass"
exit $failed
