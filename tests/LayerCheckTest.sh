#!/usr/bin/env bash
# The layer check of scripts/check-layers, run on scratch trees: a clean tree
# passes; each kind of upward include fails, naming the file.
set -uo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

tree() {  # a clean tree: every folder includes only what it may
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"/{storage,net,diag,download,desktop,app,gui,ui}
  cd "$scratch/tree" || exit 2
  echo '#include "storage/Trim.h"' > net/Http.cpp
  echo '#include "net/Http.h"' > app/Engine.cpp
  printf '#include "app/Engine.h"\n#include "ui/AppUi.h"\n' > ui/MainWindow.cpp
  printf '#include "ui/MainWindow.h"\n#include "app/Engine.h"\n' > gui/DLApp.cpp
  echo '#include "ui/AppUi.h"' > gui/DLApp.h
  echo '#include "gui/DLApp.h"' > gui/main.cpp
}

expect() {  # name, expected status, file the message must name (or "")
  local output status
  output=$("$check" "$scratch/tree" 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || { [ -n "$3" ] && ! grep -qF "$3" <<<"$output"; }; then
    echo "FAIL: $1 (status $status, expected $2${3:+ naming $3}): $output"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

tree
expect "a clean tree passes" 0 ""

tree
echo '#include "gui/DLApp.h"' > ui/TaskIcon.cpp
expect "a window including the application object fails" 1 "ui/TaskIcon.cpp"

tree
echo '#include "gui/DLApp.h"' > ui/OrderFiles.h
expect "a window's header including gui/ fails" 1 "ui/OrderFiles.h"

tree
echo '#include "ui/MainWindow.h"' > gui/DLAppUpdate.cpp
expect "gui/ beside the application object including a window fails" 1 "gui/DLAppUpdate.cpp"

tree
echo '#include "ui/Modal.h"' > app/Update.cpp
expect "the engine including a window fails" 1 "app/Update.cpp"

tree
echo '#include "app/Engine.h"' > download/Download.cpp
expect "a folder including one above it fails" 1 "download/Download.cpp"

tree
echo '#include <wx/dialog.h>' > net/Proxy.cpp
expect "a GUI header in the engine fails" 1 "net/Proxy.cpp"

exit $((failures > 0))
