#!/usr/bin/env bash
# Runs a test program as a person would: from a folder of its own, with none
# of the variables CTest sets and a home of its own. It must pass and leave
# that folder and that home as they were (no log files, no registry).
# Usage: run_by_hand.sh PROGRAM [ARGUMENT...]
set -euo pipefail
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
mkdir "$here/home"
cd "$here"
env -u QV_BIN_DIR -u QV_SOURCE_DIR -u QV_REGISTRY_DIR -u LC_ALL -u XDG_CONFIG_HOME HOME="$here/home" "$@"
left=$(find "$here" -mindepth 1 ! -path "$here/home")
left+=$(find "$here/home" -mindepth 1)
if [ -n "$left" ]; then
  echo "run_by_hand: the program left files behind:" >&2
  echo "$left" >&2
  exit 1
fi
