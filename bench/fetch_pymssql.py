# fetch_pymssql.py --
#
#	pymssql (FreeTDS DB-Library) in the row benchmark: iterates a cursor
#	over the benchmark rows, or over every column of the table
#	BENCH_TABLE names. Run with TDSVER=5.0 (or 7.4 against the SQL Server
#	family) in the environment.
#
#	python3 fetch_pymssql.py host port user password rows check
#
#	Prints "rows R crc C" as fetch_dblib does.

import os
import sys
import zlib

import pymssql

host, port, user, password, rows, check = sys.argv[1:7]
check = check == "1"
conn = pymssql.connect(server=host, port=int(port), user=user,
                       password=password, conn_properties="")
cur = conn.cursor()
table = os.environ.get("BENCH_TABLE", "")
columns = ("* from " + table if table
           else "id, name, amount, price, stamp from bench_rows")
cur.execute("select %s where id <= %d" % (columns, int(rows)))
n = 0
crc = 0
if check:
    for row in cur:
        crc = zlib.crc32(("%s\t%s\n" % (row[0], row[1])).encode(), crc)
        n += 1
else:
    for row in cur:
        n += 1
print("rows %d crc %d" % (n, crc))
conn.close()
