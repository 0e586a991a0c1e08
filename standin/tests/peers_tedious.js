// peers_tedious.js --
//
//	kestrin-standin --family mssql through tedious, the Node.js TDS
//	client, which shares no code with FreeTDS: the login, every type of
//	a table, several result sets, messages, an error, a parameterised
//	query (sp_executesql), a procedure called by RPC with an output
//	parameter, a long query cancelled, TDS 7.1 to 7.3B as asked, and a
//	client demanding encryption refused.
//
//	Usage: node peers_tedious.js PORT   (tedious on NODE_PATH, the password
//	in KESTRIN_TEDIOUS_PASSWORD)
//	Prints one line per check and exits 1 if any failed.

'use strict';

const { Connection, Request, TYPES } = require('tedious');

const port = Number(process.argv[2]);
const password = process.env.KESTRIN_TEDIOUS_PASSWORD;
let failed = 0;

function check(what, got, want) {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    if (g === w) {
        console.log('ok - ' + what);
    } else {
        failed++;
        console.log('not ok - ' + what + '\n  got:  ' + g + '\n  want: ' + w);
    }
}

function connect(encrypt = false, tdsVersion = '7_4') {
    return new Promise((resolve, reject) => {
        const conn = new Connection({
            server: '127.0.0.1',
            authentication: {
                type: 'default',
                options: { userName: 'sa', password: password },
            },
            options: {
                port: port,
                encrypt: encrypt,
                tdsVersion: tdsVersion,
                database: 'master',
                connectTimeout: 10000,
                requestTimeout: 20000,
            },
        });
        conn.messages = [];
        conn.on('infoMessage', (m) => conn.messages.push(m.number + ' ' + m.message));
        conn.connect((err) => (err ? reject(err) : resolve(conn)));
    });
}

// Runs a batch; resolves with its result sets (arrays of rows, each an
// array of values), or rejects with the request's error.
function batch(conn, sql) {
    return new Promise((resolve, reject) => {
        const sets = [];
        const req = new Request(sql, (err) => (err ? reject(err) : resolve(sets)));
        req.on('columnMetadata', () => sets.push([]));
        req.on('row', (cols) => sets[sets.length - 1].push(cols.map((c) => c.value)));
        conn.execSqlBatch(req);
    });
}

async function main() {
    const conn = await connect();
    check('login messages', conn.messages, [
        "5701 Changed database context to 'master'.",
        '5703 Changed language setting to us_english.',
    ]);
    conn.messages = [];

    // Every type of a table, then a row of NULLs.
    await batch(conn, 'create table #t (ti tinyint null, si smallint null, i int null, ' +
        'bi bigint null, r real null, f float null, m money null, sm smallmoney null, ' +
        'd datetime null, sd smalldatetime null, n numeric(10,2) null, ' +
        'dc decimal(28,4) null, c char(4) null, v varchar(20) null, ' +
        'b binary(2) null, vb varbinary(4) null, tx text null, im image null)');
    await batch(conn, "insert #t values (255, -2, 7, 9000000000, 1.5, -2.25, 1234.5678, " +
        "-1.5, '2024-02-29 13:45:30.500', '2024-02-29 13:45', -1234.5, " +
        "123456789.1234, 'ab', 'caf\u00e9 \u20ac', 0x0102, 0xdeadbeef, 'some text', 0x00ff)");
    await batch(conn, 'insert #t values (null, null, null, null, null, null, null, null, ' +
        'null, null, null, null, null, null, null, null, null, null)');
    const rows = (await batch(conn, 'select * from #t'))[0];
    const shown = rows[0].map((v) =>
        v instanceof Date ? v.toISOString() : Buffer.isBuffer(v) ? v.toString('hex') : v);
    check('every type', shown, [255, -2, 7, '9000000000', 1.5, -2.25, 1234.5678, -1.5,
        '2024-02-29T13:45:30.500Z', '2024-02-29T13:45:00.000Z', -1234.5, 123456789.1234,
        'ab  ', 'caf\u00e9 \u20ac', '0102', 'deadbeef', 'some text', '00ff']);
    check('a row of NULLs', rows[1], new Array(18).fill(null));

    // The date and time types and uniqueidentifier: the wire type and
    // scale each column announces, its value (the UTC instant tedious
    // makes of it, with the digits beyond milliseconds apart), and NULL.
    const moments = await new Promise((resolve, reject) => {
        const got = { meta: [], rows: [] };
        const req = new Request('create table #m (d date null, t time(3) null, ' +
            't7 time null, d2 datetime2(0) null, d7 datetime2 null, ' +
            'o datetimeoffset(2) null, g uniqueidentifier null)\n' +
            "insert #m values ('20240229', '13:45:30.1235', '1:05PM', " +
            "'2024-02-29 13:45:30.5', '2024-02-29T13:45:30.1234567', " +
            "'2024-02-29 00:30:00.125 +01:00', '{abcdef01-2345-6789-abcd-ef0123456789}')\n" +
            'insert #m values (null, null, null, null, null, null, null)\n' +
            'select * from #m', (err) => (err ? reject(err) : resolve(got)));
        req.on('columnMetadata', (cols) => {
            got.meta = cols.map((c) => c.type.name + (c.scale === undefined ? '' : '(' + c.scale + ')'));
        });
        req.on('row', (cols) => got.rows.push(cols.map((c) => c.value instanceof Date
            ? c.value.toISOString() + (c.value.nanosecondsDelta ? '+' + c.value.nanosecondsDelta.toFixed(7) : '')
            : c.value)));
        conn.execSqlBatch(req);
    });
    check('date and time types', moments, {
        meta: ['Date', 'Time(3)', 'Time(7)', 'DateTime2(0)', 'DateTime2(7)',
            'DateTimeOffset(2)', 'UniqueIdentifier'],
        rows: [['2024-02-29T00:00:00.000Z', '1970-01-01T13:45:30.124Z',
            '1970-01-01T13:05:00.000Z', '2024-02-29T13:45:31.000Z',
            '2024-02-29T13:45:30.123Z+0.0004567', '2024-02-28T23:30:00.130Z',
            'ABCDEF01-2345-6789-ABCD-EF0123456789'], new Array(7).fill(null)],
    });

    // The same types as parameters of a procedure, in and out.
    await batch(conn, 'create procedure td_m @d date, @t time(4), @d2 datetime2(3), ' +
        '@o datetimeoffset(0), @g uniqueidentifier, @od date output, ' +
        '@ot time(4) output, @od2 datetime2(3) output, ' +
        '@oo datetimeoffset(0) output, @og uniqueidentifier output as\n' +
        'select convert(varchar(40), @d), convert(varchar(40), @t), ' +
        'convert(varchar(40), @d2), convert(varchar(40), @o), convert(varchar(40), @g)\n' +
        'select @od = @d, @ot = @t, @od2 = @d2, @oo = @o, @og = @g');
    const typed = await new Promise((resolve, reject) => {
        const got = { rows: [], outputs: {} };
        const req = new Request('td_m', (err) => (err ? reject(err) : resolve(got)));
        req.addParameter('d', TYPES.Date, new Date('2024-02-29T00:00:00Z'));
        req.addParameter('t', TYPES.Time, new Date('1970-01-01T13:45:30.123Z'), { scale: 4 });
        req.addParameter('d2', TYPES.DateTime2, new Date('2024-02-29T13:45:30.123Z'), { scale: 3 });
        req.addParameter('o', TYPES.DateTimeOffset, new Date('2024-02-29T12:45:30Z'), { scale: 0 });
        req.addParameter('g', TYPES.UniqueIdentifier, '12345678-1234-5678-0102-030405060708');
        req.addOutputParameter('od', TYPES.Date);
        req.addOutputParameter('ot', TYPES.Time, null, { scale: 4 });
        req.addOutputParameter('od2', TYPES.DateTime2, null, { scale: 3 });
        req.addOutputParameter('oo', TYPES.DateTimeOffset, null, { scale: 0 });
        req.addOutputParameter('og', TYPES.UniqueIdentifier);
        req.on('row', (cols) => got.rows.push(cols.map((c) => c.value)));
        req.on('returnValue', (name, value) => {
            got.outputs[name] = value instanceof Date ? value.toISOString() : value;
        });
        conn.callProcedure(req);
    });
    check('date and time parameters', typed, {
        rows: [['2024-02-29', '13:45:30.1230', '2024-02-29 13:45:30.123',
            '2024-02-29 12:45:30 +00:00', '12345678-1234-5678-0102-030405060708']],
        outputs: { od: '2024-02-29T00:00:00.000Z', ot: '1970-01-01T13:45:30.123Z',
            od2: '2024-02-29T13:45:30.123Z', oo: '2024-02-29T12:45:30.000Z',
            og: '12345678-1234-5678-0102-030405060708' },
    });

    // Several result sets, and a message between them.
    const sets = await batch(conn, "select 1 as a\nprint 'hello'\nselect 'b', 'c'");
    check('several result sets', sets, [[[1]], [['b', 'c']]]);
    check('a message', conn.messages, ['0 hello']);

    // An error fails the request; the connection goes on.
    try {
        await batch(conn, 'select * from nothere');
        check('an error', 'no error', 208);
    } catch (err) {
        check('an error', [err.code, err.number, err.class], ['EREQUEST', 208, 16]);
    }
    check('after the error', await batch(conn, 'select 2'), [[[2]]]);

    // A parameterised query: sp_executesql with the parameters' values.
    const query = await new Promise((resolve, reject) => {
        const rows = [];
        const req = new Request('select @a + 1, @b, @c where @a > 0',
            (err, rowCount) => (err ? reject(err) : resolve({ rows, rowCount })));
        req.addParameter('a', TYPES.Int, 41);
        req.addParameter('b', TYPES.VarChar, "it's");
        req.addParameter('c', TYPES.NVarChar, 'caf\u00e9');
        req.on('row', (cols) => rows.push(cols.map((c) => c.value)));
        conn.execSql(req);
    });
    check('a parameterised query', query, { rows: [[42, "it's", 'caf\u00e9']], rowCount: 1 });

    // Code page 1252 in varchar, Unicode in nvarchar, from constants and
    // from parameters; the collation compares without case.
    await batch(conn, 'create table td_u (id int, v varchar(10) null, n nvarchar(10) null)');
    await new Promise((resolve, reject) => {
        const req = new Request("insert td_u values (1, @v, @n) insert td_u values (2, '\u4e2d\u00e9', N'\u4e2d\u00e9')",
            (err) => (err ? reject(err) : resolve()));
        req.addParameter('v', TYPES.NVarChar, '\u4e2d\u00e9');
        req.addParameter('n', TYPES.NVarChar, '\u4e2d\u00e9');
        conn.execSql(req);
    });
    check('varchar and nvarchar', await batch(conn,
        'select v, n, datalength(v), datalength(n) from td_u order by id'),
        [[['?\u00e9', '\u4e2d\u00e9', 2, 4], ['?\u00e9', '\u4e2d\u00e9', 2, 4]]]);
    check('without case', await batch(conn,
        "select count(*) from td_u where v = '?\u00c9' and n like N'\u4e2d\u00c9'"), [[[2]]]);

    // The catalog's result columns: names and types as SQL Server has them.
    const described = await new Promise((resolve, reject) => {
        const sets = [];
        const req = new Request("exec sp_tables 'td_u'\n" +
            'select * from INFORMATION_SCHEMA.TABLES where TABLE_NAME = \'TD_U\'\n' +
            'select ORDINAL_POSITION, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION ' +
            "from information_schema.columns where table_name = 'td_u' and column_name = 'ID'",
            (err) => (err ? reject(err) : resolve(sets)));
        req.on('columnMetadata', (cols) => sets.push(cols.map((c) => c.colName + ' ' + c.type.name)));
        req.on('row', (cols) => sets.push(cols.map((c) => c.value)));
        conn.execSqlBatch(req);
    });
    check('catalog columns', described, [
        ['TABLE_QUALIFIER NVarChar', 'TABLE_OWNER NVarChar', 'TABLE_NAME NVarChar',
            'TABLE_TYPE VarChar', 'REMARKS VarChar'],
        ['master', 'dbo', 'td_u', 'TABLE', null],
        ['TABLE_CATALOG NVarChar', 'TABLE_SCHEMA NVarChar', 'TABLE_NAME NVarChar',
            'TABLE_TYPE VarChar'],
        ['master', 'dbo', 'td_u', 'BASE TABLE'],
        ['ORDINAL_POSITION IntN', 'DATA_TYPE NVarChar', 'CHARACTER_MAXIMUM_LENGTH IntN',
            'NUMERIC_PRECISION IntN'],
        [1, 'int', null, 10]]);
    await batch(conn, 'drop table td_u');

    // A procedure by RPC: its rows, output parameter and return status.
    await batch(conn, 'create procedure td_p @i int, @s varchar(20), @o int output as\n' +
        "select @i * 2, @s + '!'\nselect @o = @i + 1\nreturn 3");
    const rpc = await new Promise((resolve, reject) => {
        const got = { rows: [], outputs: {}, status: null };
        const req = new Request('td_p', (err) => (err ? reject(err) : resolve(got)));
        req.addParameter('i', TYPES.Int, 20);
        req.addParameter('s', TYPES.VarChar, 'it\'s');
        req.addOutputParameter('o', TYPES.Int);
        req.on('row', (cols) => got.rows.push(cols.map((c) => c.value)));
        req.on('returnValue', (name, value) => { got.outputs[name] = value; });
        req.on('doneProc', (rowCount, more, status) => { got.status = status; });
        conn.callProcedure(req);
    });
    check('a procedure by RPC', rpc, { rows: [[40, "it's!"]], outputs: { o: 21 }, status: 3 });

    // A long query cancelled after its first rows.
    await batch(conn, "create table #big (id int, name varchar(20))\n" +
        "insert #big values (1, 'row')");
    for (let i = 0; i < 17; i++) {
        await batch(conn, 'insert #big select id + ' + (1 << i) + ', name from #big');
    }
    const cancelled = await new Promise((resolve) => {
        let rows = 0;
        const req = new Request('select id, name from #big', (err) => resolve({ rows: rows > 0, code: err && err.code }));
        req.on('row', () => {
            if (rows++ === 0) {
                conn.cancel();
            }
        });
        conn.execSqlBatch(req);
    });
    check('a cancelled query', cancelled, { rows: true, code: 'ECANCEL' });
    check('after the cancel', await batch(conn, 'select count(*) from #big'), [[[131072]]]);

    conn.close();

    // Each older version is served as asked: counts, NULLs, text, money.
    for (const version of ['7_1', '7_2', '7_3_A', '7_3_B']) {
        const old = await connect(false, version);
        const got = await batch(old, "create table #v (i int null, v varchar(5) null, " +
            "t text null, m money null)\ninsert #v values (1, 'a', 'tt', 2.5)\n" +
            'insert #v values (null, null, null, null)\nselect * from #v');
        check('tds version ' + version, got, [[[1, 'a', 'tt', 2.5], [null, null, null, null]]]);
        old.close();
    }

    // Before 7.3 the date and time types do not exist: their text.
    const old = await connect(false, '7_2');
    check('date and time before 7.3', await batch(old,
        "select convert(date, '20240229'), convert(datetime2(2), '2024-02-29 13:45:30.125')"),
        [[['2024-02-29', '2024-02-29 13:45:30.13']]]);
    old.close();

    // A client that asks for encryption is refused, not logged in in
    // clear text: the server has no TLS.
    try {
        const clear = await connect(true);
        clear.close();
        check('encryption demanded', 'logged in', 'ELOGIN');
    } catch (err) {
        check('encryption demanded', [err.code, /requires encryption/.test(err.message)],
            ['ELOGIN', true]);
    }
}

main().then(() => process.exit(failed ? 1 : 0), (err) => {
    console.log('not ok - ' + (err && err.stack ? err.stack : err));
    process.exit(1);
});
