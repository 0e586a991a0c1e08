#!/bin/sh
# standin_stream.sh --
#
#	Runs the streaming benchmark against a private kestrin-standin with
#	an in-memory database, of the sybase (TDS 5.0) or mssql (TDS 7.4)
#	family.
#
#	standin_stream.sh KESTRIN-STANDIN STANDIN_STREAM [ROWS] [FAMILY]

set -eu
standin=$1
client=$2
rows=${3:-1000000}
family=${4:-sybase}

dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
password="bench$$x$(date +%s)"
printf '%s\n' "$password" > "$dir/password"
mkfifo "$dir/out"
"$standin" --password-file "$dir/password" --interfaces "$dir/interfaces" \
    --name STANDIN --family "$family" > "$dir/out" &
pid=$!
read -r line < "$dir/out"
echo "kestrin-standin ($family) $line"
unset TDSVER
"$client" sa "$password" STANDIN "$dir/interfaces" "$pid" "$rows"
