# peers_pymssql.py --
#
#	pymssql (DB-Library) against kestrin-standin, one case per run:
#	prints what the client saw, one line per result, for peers.tcl to
#	compare. The Sybase family is reached on TDS 5.0, without pymssql's
#	connection properties (its SET options are SQL Server's) and in
#	autocommit; the SQL Server family on TDS 7.4 with pymssql's defaults:
#	the SET options at login and a transaction opened at connect.
#
#	Usage: TDSVER=5.0|7.4 python3 peers_pymssql.py HOST PORT PASSWORD CASE
#		sybase|mssql

import datetime
import decimal
import sys

import pymssql

host, port, password, case, family = sys.argv[1:6]
if family == 'sybase':
    conn = pymssql.connect(server=host, port=port, user='sa',
                           password=password, conn_properties='',
                           autocommit=True)
else:
    conn = pymssql.connect(server=host, port=port, user='sa',
                           password=password)
messages = []
cur = conn.cursor()


def collect_messages():
    # The handler sees state, severity, server, procedure, line and text.
    conn._conn.set_msghandler(lambda *m: messages.append(
        'sev %d proc %s: %s' % (m[1], m[3].decode(), m[5].decode())))


def show(*values):
    print('|'.join('NULL' if v is None else str(v) for v in values))


def all_results():
    while True:
        if cur.description:
            for row in cur.fetchall():
                show(*row)
        if not cur.nextset():
            break


if case == 'connect':
    cur.execute('select db_name(), @@spid')
    name, spid = cur.fetchone()
    show(name, spid > 0)
elif case == 'types':
    cur.execute("""create table #ty (i int, si smallint, ti tinyint,
        bi bigint, b bit, r real null, f float null, m money null,
        sm smallmoney null, d datetime null, sd smalldatetime null,
        c char(5) null, v varchar(20) null, vb varbinary(8) null,
        n numeric(10,2) null, t text null)""")
    cur.execute("""insert #ty values (-7, 300, 255, 9000000000, 1, 1.5,
        -2.25, 1234.5678, -5.5, '2024-02-29 13:45:30.500',
        '2024-02-29 13:45', 'ab', 'it''s', 0x00ff10, 12345678.91,
        'long text')""")
    cur.execute('insert #ty (i, si, ti, bi, b) values (0, 0, 0, 0, 0)')
    cur.execute('select * from #ty order by i')
    rows = cur.fetchall()
    for row in rows:
        show(*row)
    show(*[type(v).__name__ for v in rows[0]])
elif case == 'results':
    cur.execute("select 1 as a select 'x' as b, 'y' as c")
    all_results()
elif case == 'messages':
    try:
        cur.execute('select * from nothere')
        show('rows')
    except pymssql.ProgrammingError as e:
        show('failed', e.args[0])
    collect_messages()
    cur.execute("print 'hello from the server'")
    try:
        # SQL Server knows only the parenthesised form.
        cur.execute("raiserror 50001 'boom'" if family == 'sybase'
                    else "raiserror('boom', 16, 1)")
        show('ran')
    except pymssql.OperationalError as e:
        show('failed', e.args[0])
    for m in messages:
        show(m)
elif case == 'procedure':
    cur.execute("""create procedure p_py @a int, @b int output as
        if @a > 10
            select @b = @a * 2
        else
        begin
            select @b = -1
            print 'small'
        end
        select 'row' as r, @a as a
        return 7""")
    collect_messages()
    for a in (21, 3):
        cur.execute("""declare @b int, @st int
            exec @st = p_py %s, @b output
            select @b as b, @st as st""", (a,))
        all_results()
    for m in messages:
        show(m)
elif case == 'prepared':
    cur.execute('create table #p (a int, b varchar(30) null, d datetime null,'
                ' m money null, vb varbinary(4) null)')
    rows = [(1, "it's", datetime.datetime(2024, 2, 29, 13, 45, 30, 500000),
             decimal.Decimal('12.3400'), b'\x01\x02'),
            (2, None, None, None, None),
            (3, 'Grüße', datetime.datetime(1999, 12, 31), decimal.Decimal('-1'),
             b'\xff')]
    cur.executemany('insert #p values (%s, %s, %s, %s, %s)', rows)
    cur.execute('select * from #p where a >= %s order by a', (2,))
    for row in cur.fetchall():
        show(*row)
    cur.execute('select count(*) from #p where b = %s', ("it's",))
    show(*cur.fetchone())
elif case == 'callproc':
    # By RPC: pymssql refuses it below TDS 7. Output parameters come back
    # from a procedure without rows; with rows first pymssql has read the
    # parameters before them and leaves them as given.
    cur.execute('''create procedure p_call @a int, @b int output,
        @c varchar(20) output as
        select @b = @a * 2, @c = 'got ' + convert(varchar, @a)
        return 3''')
    cur.execute('''create procedure p_rows @a int, @b int output as
        select @b = @a + 1
        select 'row' as r, @a as a''')
    try:
        show(*cur.callproc('p_call', (5, pymssql.output(int, 0),
                                      pymssql.output(str, ''))))
    except Exception as e:
        show('failed', str(e).split('.')[0])
    if family == 'mssql':
        show(*cur.callproc('p_rows', (41, pymssql.output(int, 0))))
        show(cur.description)
        while cur.nextset():
            for row in cur.fetchall():
                show(*row)
        try:
            cur.callproc('nosuch', (1,))
        except pymssql.Error as e:
            show('failed', e.args[0])
elif case == 'transactions':
    # Without autocommit pymssql opened a transaction at connect; commit
    # ends it and opens the next, rollback undoes what that one did.
    cur.execute('select @@trancount')
    show(*cur.fetchone())
    cur.execute('create table #tr (a int)')
    cur.execute('insert #tr values (%s)', (1,))
    conn.commit()
    cur.execute('insert #tr values (%s)', (2,))
    conn.rollback()
    cur.execute('select a, @@trancount from #tr')
    for row in cur.fetchall():
        show(*row)
conn.close()
