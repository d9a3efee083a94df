#!/usr/bin/env bash
# Usage: InstallAndConsume.sh BUILD WORK SRC EXAMPLE CXX CLANGXX PKGCONFIG CMAKE MAKE QTEXAMPLE
# Installs BUILD into WORK/prefix and builds a user's programs against it, as a user would.
set -euo pipefail
build=$1 work=$2 src=$3 example=$4 cxx=$5 clangxx=$6 pkgconfig=$7 cmake=$8 make=$9 qtexample=${10}
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

step() { echo "--- $*"; }
expected="$work/expected.txt"
printf '%s\n' "status: added 250000 of 1000000" "status: added 500000 of 1000000" \
  "status: added 750000 of 1000000" "status: added 1000000 of 1000000" "result: 500000500000" > "$expected"
qtexpected="$work/qt-expected.txt"
echo "100%, Sum: 500000500000" > "$qtexpected"
export QT_QPA_PLATFORM=offscreen

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
for f in include/qx/Threads/QxThreadedActions.h include/qx/Platform/Win/Types.h \
         lib/cmake/QxThreads/QxThreadsConfig.cmake lib/pkgconfig/QxThreadsRT.pc bin/qxlogview bin/qxform \
         include/qx/Platform/QtBridge.h lib/cmake/QxThreads/QxQtBridgeTargets.cmake lib/pkgconfig/QxQtBridge.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ ! -e "$prefix/include/qx/Threads/QxThreadsInternal.h" ] || { echo "an internal header was installed"; exit 1; }
soname=$(objdump -p "$prefix/lib/QxThreadsRT.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "QxThreadsRT.so.1" ] || { echo "QxThreadsRT SONAME is '$soname'"; exit 1; }

step "find_package build"
mkdir -p "$work/consumer"
cp "$src/ConsumerProject.cmake" "$work/consumer/CMakeLists.txt"
"$cmake" -S "$work/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_MAKE_PROGRAM="$make" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DHELLO_SOURCE="$example" \
  -DQTSUM_SOURCE="$qtexample" > "$work/cmake-configure.log"
"$cmake" --build "$work/cmake-build" > "$work/cmake-build.log"
"$work/cmake-build/hello" > "$work/cmake-out.txt"
diff -u "$expected" "$work/cmake-out.txt"
"$work/cmake-build/qtsum" --click > "$work/cmake-qt-out.txt"
diff -u "$qtexpected" "$work/cmake-qt-out.txt"

if [ -n "$pkgconfig" ]; then
  step "pkg-config build"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -Wall -Wextra -Werror "$example" -o "$work/hello-pc" \
    $("$pkgconfig" --cflags --libs QxThreadsRT) -Wl,-rpath,"$prefix/lib"
  "$work/hello-pc" > "$work/pc-out.txt"
  diff -u "$expected" "$work/pc-out.txt"
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -fPIC -Wall -Wextra -Werror "$qtexample" -o "$work/qtsum-pc" \
    $("$pkgconfig" --cflags --libs QxQtBridge QxThreadsRT Qt6Widgets) -Wl,-rpath,"$prefix/lib"
  "$work/qtsum-pc" --click > "$work/pc-qt-out.txt"
  diff -u "$qtexpected" "$work/pc-qt-out.txt"
else
  echo "pkg-config not found" >&2; exit 1
fi

for c in "$cxx" $clangxx; do
  step "public headers with $c"
  "$c" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include/qx" "$src/PublicHeaders.cpp"
done
echo "installed package builds and runs"
