#!/bin/sh
# layers.sh --
#
#	The stand-in's two halves meet only in the shared interface: a file
#	of wire/ includes nothing of sql/ and a file of sql/ nothing of
#	wire/. Each half's quoted includes must name its own folder or a
#	shared header; any other include fails the test and is printed.
#
#	layers.sh STANDIN-SOURCE-DIR

set -u
src=$1
# The protocol-neutral headers both halves may include.
shared='engine.h unicode.h'

status=0
crossings=$(for half in wire sql; do
    files=$(find "$src/$half" -name '*.cpp' -o -name '*.h')
    if [ -z "$files" ]; then
        echo "no sources in $src/$half"
    fi
    for f in $files; do
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" |
        while IFS= read -r line; do
            name=$(printf '%s\n' "$line" | sed 's/^[^"]*"\([^"]*\)".*/\1/')
            case $name in
            "$half"/*) ;;
            *)
                ok=0
                for s in $shared; do
                    [ "$name" = "$s" ] && ok=1
                done
                if [ $ok = 0 ]; then
                    echo "${f#"$src"/}:$line: crosses out of $half/"
                fi
                ;;
            esac
        done
    done
done)
if [ -n "$crossings" ]; then
    printf '%s\n' "$crossings"
    status=1
fi

# The shared headers include neither half.
for s in $shared; do
    if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(wire\|sql\)/' \
            "$src/$s"; then
        echo "$s: a shared header includes one of the halves"
        status=1
    fi
done
exit $status
