#!/bin/bash
# The tool's layers call downward only, and so include downward only: each
# file's quoted includes may name its own layer, the layers below it and the
# model, whose headers go by their bare names. The stand-in agent may take
# the model and the socket paths, nothing else of the tool.
set -u
source=${1:?usage: tst_layers.sh SOURCE_DIR}
cd "$source" || exit 1
model=$(cd cli/model && ls -- *.h)

failed=0
# check ALLOWED FILE...: ALLOWED names the layer folders (or single headers)
# that each FILE may include from.
check() {
  local allowed=$1
  shift
  local file include
  for file in "$@"; do
    while IFS= read -r include; do
      case "$include" in
        */*) [[ " $allowed " == *" ${include%%/*} "* || " $allowed " == *" $include "* ]] && continue ;;
        *) grep -qx -- "$include" <<<"$model" && continue
           [ -e "$(dirname "$file")/$include" ] && continue ;;
      esac
      echo "$file includes \"$include\", which is not below it"
      failed=1
    done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$file")
  done
}

check "" cli/model/*
check "transport" cli/transport/*
check "commands transport" cli/commands/*
check "parser commands" cli/parser/*
check "parser" cli/main.cpp
check "transport/socketpaths.h" agent-sim/*.h agent-sim/*.cpp
exit $failed
