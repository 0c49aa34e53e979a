#!/usr/bin/env bash
# check_emit.sh CXX SOURCE_DIR: an emit of a catalogued event compiles; one of an event named
# beside its emitter, or made outside the catalogue, does not.
set -uo pipefail
cxx=$1
src=$2
file=$src/tests/compile_fail/emit_outside_catalogue.cpp
compile() { "$cxx" -std=c++2b -fsyntax-only -I "$src/src" "$@" "$file"; }
if ! compile -DCATALOGUED; then
    echo "the catalogued emit does not compile: the check itself is broken"
    exit 1
fi
status=0
for variant in BY_NAME MADE_HERE; do
    if compile -D$variant 2>/dev/null; then
        echo "an emit of an event outside the catalogue ($variant) compiles"
        status=1
    fi
done
exit $status
