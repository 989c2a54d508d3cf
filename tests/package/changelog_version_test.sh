#!/usr/bin/env bash
# The Debian changelog is written by hand, one entry per release: its last
# entry must be the project version of the top CMakeLists.txt, the one the
# packages are built with.
#   changelog_version_test.sh CHANGELOG PROJECT_VERSION
set -euo pipefail
changelog=$1 version=$2
entry=$(sed -n '1s/^tq-plclink (\([^)]*\)) .*/\1/p' "$changelog")
if [ "$entry" != "$version" ]; then
  echo "FAIL: the last entry of $changelog is '${entry:-none}', the project version $version" >&2
  exit 1
fi
echo "the changelog's last entry is $version"
