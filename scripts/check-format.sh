#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"
# A layer's headers are reached only through the include roots the build gives the layers that link
# it; a relative path, or a ".." anywhere in the name, would step around them, and so would a bare
# name inside a layer.
if git grep -nE '#include "([^"]*/)?\.\./' -- '*.cpp' '*.h'; then
  echo 'includes name a layer ("layer/file.h"), never a relative path' >&2
  exit 1
fi
layers=(app base bridge origin shell assets)
if git grep -nE '#include "[^"/]+"' -- "${layers[@]/%//**.cpp}" "${layers[@]/%//**.h}"; then
  echo 'includes inside a layer name the layer too ("layer/file.h")' >&2
  exit 1
fi
