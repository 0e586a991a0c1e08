#!/bin/sh
# tedious.sh --
#
#	tedious (the Node.js TDS client) against kestrin-standin --family
#	mssql. Installs tedious 19.2.2 with npm into MODULES when it is not
#	there yet (no package.json, no lockfile), starts a private stand-in
#	and runs peers_tedious.js against it.
#
#	tedious.sh KESTRIN-STANDIN MODULES

set -eu
standin=$1
modules=$2
here=$(dirname "$0")
version=19.2.2

if ! node -e "process.exit(require(process.argv[1]).version === '$version' ? 0 : 1)" \
        "$modules/node_modules/tedious/package.json" 2>/dev/null; then
    npm install --prefix "$modules" --no-package-lock --no-save --no-audit \
        --no-fund --loglevel=error "tedious@$version" >/dev/null
fi

dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$pid" ] && wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP
KESTRIN_TEDIOUS_PASSWORD="td$$x$(date +%s)"
export KESTRIN_TEDIOUS_PASSWORD
printf '%s\n' "$KESTRIN_TEDIOUS_PASSWORD" > "$dir/password"
mkfifo "$dir/out"
"$standin" --family mssql --password-file "$dir/password" > "$dir/out" &
pid=$!
read -r line < "$dir/out"
port=${line##*:}
NODE_PATH="$modules/node_modules" node "$here/peers_tedious.js" "$port"
