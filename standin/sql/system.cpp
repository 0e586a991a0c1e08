/*
 * system.cpp --
 *
 *	System tables and catalog procedures (see system.h).
 *
 *	Every view reads SQLite's sqlite_master and the table-valued pragmas
 *	(table_info, index_list, index_info, foreign_key_list) of its own
 *	database, so it is always current and needs no upkeep. Two helper
 *	views hold what several others share: kes_columns (one row per
 *	column with its declaration) and kes_index_keys (one row per key
 *	column of the primary key and of every other index). The Sybase type
 *	numbers and the ODBC descriptions of each type come from one table
 *	below, through kes_typeinfo() and the kes_types view.
 */

#include "sql/system.h"

#include "sql/attach.h"
#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/session.h"

#include <cstring>
#include <iterator>
#include <strings.h>

namespace standin {

namespace {

/* Bumped whenever the views change, so databases kept with --data get the
 * new ones when they are next opened. */
constexpr int kSystemVersion = 2;

/* One Sybase type: its systypes row and its ODBC description. Sizes of -1
 * are the column's length, -2 its precision (numeric). */
struct TypeRow {
    const char *name;
    SybType syb;
    bool base;          /* a type a column is declared with (not intn ...) */
    int usertype;       /* systypes.usertype */
    int type;           /* systypes.type: the storage type, NOT NULL */
    int ntype;          /* the storage type of a nullable column */
    int length;         /* systypes.length; -1 varies */
    int odbc;           /* ODBC DATA_TYPE (version 2 codes), 0 for none */
    int size;           /* ODBC PRECISION / COLUMN_SIZE */
    int buflen;         /* ODBC LENGTH / BUFFER_LENGTH; -2 precision + 2 */
    int scale;          /* ODBC SCALE; -1 NULL, -2 the column's scale */
    int radix;          /* 10, or 0 for NULL */
    const char *prefix; /* literal prefix and suffix, or null */
    const char *suffix;
    const char *params; /* CREATE_PARAMS, or null */
    bool national;      /* nchar, nvarchar, ntext: the SQL Server family's */
    int xtype;          /* the SQL Server family's type id (syscolumns.xtype) */
    bool sqlserver = false; /* a type of the SQL Server family alone */
};

const TypeRow kTypes[] = {
        {"char", SybType::Char, true, 1, 47, 39, -1, 1, -1, -1, -1, 0, "'", "'",
                "length", false, 175},
        {"varchar", SybType::VarChar, true, 2, 39, 39, -1, 12, -1, -1, -1, 0,
                "'", "'", "max length", false, 167},
        {"binary", SybType::Binary, true, 3, 45, 37, -1, -2, -1, -1, -1, 0,
                "0x", nullptr, "length", false, 173},
        {"varbinary", SybType::VarBinary, true, 4, 37, 37, -1, -3, -1, -1, -1,
                0, "0x", nullptr, "max length", false, 165},
        {"tinyint", SybType::TinyInt, true, 5, 48, 38, 1, -6, 3, 1, 0, 10,
                nullptr, nullptr, nullptr, false, 48},
        {"smallint", SybType::SmallInt, true, 6, 52, 38, 2, 5, 5, 2, 0, 10,
                nullptr, nullptr, nullptr, false, 52},
        {"int", SybType::Int, true, 7, 56, 38, 4, 4, 10, 4, 0, 10, nullptr,
                nullptr, nullptr, false, 56},
        {"float", SybType::Float, true, 8, 62, 109, 8, 6, 15, 8, -1, 10,
                nullptr, nullptr, nullptr, false, 62},
        {"numeric", SybType::Numeric, true, 10, 63, 108, -1, 2, -2, -2, -2, 10,
                nullptr, nullptr, "precision,scale", false, 108},
        {"money", SybType::Money, true, 11, 60, 110, 8, 3, 19, 21, 4, 10, "$",
                nullptr, nullptr, false, 60},
        {"datetime", SybType::DateTime, true, 12, 61, 111, 8, 11, 23, 16, 3, 0,
                "'", "'", nullptr, false, 61},
        {"intn", SybType::Int, false, 13, 38, 38, -1, 0, 0, 0, -1, 0, nullptr,
                nullptr, nullptr, false, 38},
        {"floatn", SybType::Float, false, 14, 109, 109, -1, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 109},
        {"datetimn", SybType::DateTime, false, 15, 111, 111, -1, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 111},
        {"bit", SybType::Bit, true, 16, 50, 50, 1, -7, 1, 1, -1, 0, nullptr,
                nullptr, nullptr, false, 104},
        {"moneyn", SybType::Money, false, 17, 110, 110, -1, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 110},
        {"sysname", SybType::VarChar, false, 18, 39, 39, 30, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 231},
        {"text", SybType::Text, true, 19, 35, 35, 16, -1, 2147483647,
                2147483647, -1, 0, "'", "'", nullptr, false, 35},
        {"image", SybType::Image, true, 20, 34, 34, 16, -4, 2147483647,
                2147483647, -1, 0, "0x", nullptr, nullptr, false, 34},
        {"smallmoney", SybType::SmallMoney, true, 21, 122, 110, 4, 3, 10, 12, 4,
                10, "$", nullptr, nullptr, false, 122},
        {"smalldatetime", SybType::SmallDateTime, true, 22, 58, 111, 4, 11, 16,
                16, 0, 0, "'", "'", nullptr, false, 58},
        {"real", SybType::Real, true, 23, 59, 109, 4, 7, 7, 4, -1, 10, nullptr,
                nullptr, nullptr, false, 59},
        {"decimal", SybType::Decimal, true, 26, 55, 106, -1, 3, -2, -2, -2, 10,
                nullptr, nullptr, "precision,scale", false, 106},
        {"decimaln", SybType::Decimal, false, 27, 106, 106, -1, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 106},
        {"numericn", SybType::Numeric, false, 28, 108, 108, -1, 0, 0, 0, -1, 0,
                nullptr, nullptr, nullptr, false, 108},
        {"bigint", SybType::BigInt, true, 43, 191, 38, 8, -5, 19, 8, 0, 10,
                nullptr, nullptr, nullptr, false, 127},
        /* The national types, in the SQL Server family only. */
        {"nchar", SybType::Char, true, 24, 47, 39, -1, -8, -1, -1, -1, 0, "N'",
                "'", "length", true, 239},
        {"nvarchar", SybType::VarChar, true, 25, 39, 39, -1, -9, -1, -1, -1, 0,
                "N'", "'", "max length", true, 231},
        {"ntext", SybType::Text, true, 99, 35, 35, 16, -10, 1073741823,
                2147483646, -1, 0, "N'", "'", nullptr, true, 99},
        /* SQL Server numbers these by their TDS types and describes the
         * date and time types to ODBC as the nvarchar of their text. */
        {"date", SybType::Date, true, 40, 40, 40, 3, -9, 10, 20, -1, 0, "'",
                "'", nullptr, false, 40, true},
        {"time", SybType::Time, true, 41, 41, 41, -1, -9, 16, 32, -2, 0, "'",
                "'", "scale", false, 41, true},
        {"datetime2", SybType::DateTime2, true, 42, 42, 42, -1, -9, 27, 54, -2,
                0, "'", "'", "scale", false, 42, true},
        {"datetimeoffset", SybType::DateTimeOffset, true, 43, 43, 43, -1, -9,
                34, 68, -2, 0, "'", "'", "scale", false, 43, true},
        {"uniqueidentifier", SybType::UniqueIdentifier, true, 36, 36, 36, 16,
                -11, 36, 16, -1, 0, "'", "'", nullptr, false, 36, true},
};

/* The types of this server's family. */
bool
in_family(const TypeRow &r)
{
    return !(r.national || r.sqlserver) || dialect().mssql;
}

const TypeRow *
base_type(const Column &col)
{
    bool national = col.national && dialect().mssql;
    for (const TypeRow &r : kTypes) {
        if (r.base && r.syb == col.type && r.national == national) {
            return &r;
        }
    }
    return nullptr;
}

/* The INFORMATION_SCHEMA.COLUMNS description of a column of type `col`
 * (`r` its row, `bytes` its length in bytes): `field` is the column's
 * name without its CHARACTER_, NUMERIC_ or DATETIME_ prefix. */
void
information_schema_field(sqlite3_context *ctx, const Column &col,
        const TypeRow &r, const std::string &field, int64_t bytes)
{
    bool character = col.type == SybType::Char || col.type == SybType::VarChar
                     || col.type == SybType::Text;
    bool binary = col.type == SybType::Binary || col.type == SybType::VarBinary
                  || col.type == SybType::Image;
    /* Precision, radix and scale of the number types. */
    struct Number {
        SybType type;
        int precision, radix, scale; /* -1: NULL, -2: the column's */
    };
    static const Number numbers[] = {{SybType::TinyInt, 3, 10, 0},
            {SybType::SmallInt, 5, 10, 0}, {SybType::Int, 10, 10, 0},
            {SybType::BigInt, 19, 10, 0}, {SybType::Real, 24, 2, -1},
            {SybType::Float, 53, 2, -1}, {SybType::Money, 19, 10, 4},
            {SybType::SmallMoney, 10, 10, 4}, {SybType::Numeric, -2, 10, -2},
            {SybType::Decimal, -2, 10, -2}};
    const Number *num = nullptr;
    for (const Number &n : numbers) {
        num = n.type == col.type ? &n : num;
    }
    auto integer = [ctx](int64_t v) { sqlite3_result_int64(ctx, v); };
    auto text = [ctx](const char *v) {
        sqlite3_result_text(ctx, v, -1, SQLITE_STATIC);
    };
    if (field == "type") {
        text(r.name);
    } else if (field == "maxlen" && (character || binary)) {
        integer(col.type == SybType::Text && r.national ? 1073741823
                : character                             ? col.length
                                                        : bytes);
    } else if (field == "octets" && (character || binary)) {
        integer(character ? bytes : col.length);
    } else if (field == "precision" && num != nullptr) {
        integer(num->precision == -2 ? col.precision : num->precision);
    } else if (field == "radix" && num != nullptr) {
        integer(num->radix);
    } else if (field == "scale" && num != nullptr && num->scale != -1) {
        integer(num->scale == -2 ? col.scale : num->scale);
    } else if (field == "dtprecision"
               && (col.type == SybType::DateTime
                       || col.type == SybType::SmallDateTime)) {
        integer(col.type == SybType::DateTime ? 3 : 0);
    } else if (field == "charset" && character) {
        text(r.national ? "UNICODE" : "iso_1");
    } else if (field == "collation" && character) {
        text(kCollationName);
    } else {
        sqlite3_result_null(ctx);
    }
}

/* kes_typeinfo(decl, not_null, field): what syscolumns and sp_columns say
 * of a column declared `decl`; NULL for a declaration the stand-in does
 * not know or a field that does not apply. */
void
fn_typeinfo(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *d = sqlite3_value_text(argv[0]);
    const unsigned char *f = sqlite3_value_text(argv[2]);
    Column col;
    if (d == nullptr || f == nullptr
            || !parse_type(reinterpret_cast<const char *>(d), col)) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeRow *r = base_type(col);
    if (r == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    bool nullable = sqlite3_value_int(argv[1]) == 0;
    bool numeric = col.type == SybType::Numeric || col.type == SybType::Decimal;
    bool character = col.type == SybType::Char || col.type == SybType::VarChar
                     || col.type == SybType::Text;
    /* A national column's length counts characters of two bytes. */
    const int64_t bytes = col.type == SybType::Text
                                  ? (r->national ? 2147483646 : 2147483647)
                                  : int64_t(col.length) * (r->national ? 2 : 1);
    auto sized = [&col](int v) {
        return v == -1 ? col.length : v == -2 ? col.precision : v;
    };
    auto integer = [ctx](int64_t v) { sqlite3_result_int64(ctx, v); };
    std::string field = reinterpret_cast<const char *>(f);
    if (field == "usertype") {
        integer(r->usertype);
    } else if (field == "type") {
        integer(nullable ? r->ntype : r->type);
    } else if (field == "length") {
        integer(r->length >= 0 ? r->length : bytes);
    } else if (field == "xtype") {
        integer(r->xtype);
    } else if (field == "prec" || field == "scale") {
        if (numeric) {
            integer(field == "prec" ? col.precision : col.scale);
        } else {
            sqlite3_result_null(ctx);
        }
    } else if (field == "name") {
        sqlite3_result_text(ctx, r->name, -1, SQLITE_STATIC);
    } else if (field == "odbc" || field == "sqltype") {
        integer(field == "sqltype" && r->odbc == 11 ? 9 : r->odbc);
    } else if (field == "datetimesub") {
        if (r->odbc == 11) {
            integer(3);
        } else {
            sqlite3_result_null(ctx);
        }
    } else if (field == "size") {
        integer(sized(r->size));
    } else if (field == "buflen") {
        integer(r->buflen == -2   ? col.precision + 2
                : r->buflen == -1 ? bytes
                                  : r->buflen);
    } else if (field == "odbcscale") {
        if (r->scale == -1) {
            sqlite3_result_null(ctx);
        } else {
            integer(r->scale == -2 ? col.scale : r->scale);
        }
    } else if (field == "radix") {
        if (r->radix == 0) {
            sqlite3_result_null(ctx);
        } else {
            integer(r->radix);
        }
    } else if (field == "octets") {
        if (character) {
            integer(bytes);
        } else {
            sqlite3_result_null(ctx);
        }
    } else if (field.compare(0, 3, "is_") == 0) {
        information_schema_field(ctx, col, *r, field.substr(3), bytes);
    } else {
        sqlite3_result_null(ctx);
    }
}

/* index_col(object, indid, keyno [, uid]): the name of key column `keyno`
 * of index `indid` of the table, or NULL. */
void
fn_index_col(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *obj = sqlite3_value_text(argv[0]);
    if (obj == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    answer_lookup(ctx, reinterpret_cast<const char *>(obj),
            "SELECT colname FROM $schema.kes_index_keys WHERE tbl = ?1 AND "
            "indid = ?2 AND keyno = ?3",
            argv + 1, 2);
}

std::string
sql_text(const char *s)
{
    return s == nullptr ? "NULL" : quote_string(s);
}

/* The kes_types view: kTypes as rows. */
std::string
types_view()
{
    std::string rows;
    for (const TypeRow &r : kTypes) {
        if (!in_family(r)) {
            continue;
        }
        rows += std::string(rows.empty() ? "" : ", ") + "("
                + quote_string(r.name) + ", " + std::to_string(r.usertype)
                + ", " + std::to_string(r.type) + ", "
                + std::to_string(r.length < 0 ? 255 : r.length) + ", "
                + (r.length < 0 ? "1" : "0") + ", " + std::to_string(r.odbc)
                + ", "
                + std::to_string(r.size == -1   ? 255
                                 : r.size == -2 ? 38
                                                : r.size)
                + ", " + sql_text(r.prefix) + ", " + sql_text(r.suffix) + ", "
                + sql_text(r.params) + ", "
                + (r.syb == SybType::Char || r.syb == SybType::VarChar
                                        || r.syb == SybType::Text
                                ? "1"
                                : "0")
                + ", "
                + (r.syb == SybType::Text || r.syb == SybType::Image ? "1"
                                                                     : "3")
                + ", " + (r.syb == SybType::TinyInt ? "1" : "0") + ", "
                + (r.syb == SybType::Money || r.syb == SybType::SmallMoney
                                ? "1"
                                : "0")
                + ", "
                + (r.syb == SybType::Numeric || r.syb == SybType::Decimal ? "0"
                        : r.scale >= 0 ? std::to_string(r.scale)
                                       : "NULL")
                + ", "
                + (r.syb == SybType::Numeric || r.syb == SybType::Decimal ? "38"
                        : r.scale >= 0 ? std::to_string(r.scale)
                                       : "NULL")
                + ", " + (r.radix != 0 ? std::to_string(r.radix) : "NULL")
                + ")";
    }
    return "CREATE VIEW kes_types (name, usertype, type, length, variable, "
           "odbc, size, prefix, suffix, params, case_sensitive, searchable, "
           "unsigned_attr, money, min_scale, max_scale, radix) AS VALUES "
           + rows + ";";
}

/* The names the views hide: the stand-in's own tables, SQLite's, and the
 * system views themselves. `m` is the sqlite_master row. */
const char *const kUserObjects =
        " m.name NOT LIKE 'kes\\_%' ESCAPE '\\'"
        " AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
        " AND m.name NOT LIKE 'INFORMATION\\_SCHEMA.%' ESCAPE '\\'"
        " AND m.name NOT IN ('sysobjects', 'syscolumns', 'systypes',"
        " 'sysusers', 'sysindexes', 'sysreferences')";

const char *const kViews[] = {"sysobjects", "syscolumns", "systypes",
        "sysusers", "sysindexes", "sysreferences", "kes_columns",
        "kes_index_keys", "kes_foreign_keys", "kes_types",
        "\"INFORMATION_SCHEMA.TABLES\"", "\"INFORMATION_SCHEMA.COLUMNS\""};

/* Replaces every `$key` of `source` by `value`. */
void
fill(std::string &source, const std::string &key, const std::string &value)
{
    for (size_t at = source.find(key); at != std::string::npos;
            at = source.find(key, at + value.size())) {
        source.replace(at, key.size(), value);
    }
}

/* One column of an INFORMATION_SCHEMA view: its name, its type, and the
 * expression of its value over the view's source ($db: the database's
 * name; $ci: the collation, for names). */
struct SchemaColumn {
    const char *name;
    const char *type;
    const char *value;
};

const SchemaColumn kSchemaTables[] = {
        {"TABLE_CATALOG", "nvarchar(128)", "$db$ci"},
        {"TABLE_SCHEMA", "nvarchar(128)", "'dbo'$ci"},
        {"TABLE_NAME", "nvarchar(128)", "name$ci"},
        {"TABLE_TYPE", "varchar(10)",
                "CASE type WHEN 'U' THEN 'BASE TABLE' ELSE 'VIEW' END"},
};

const SchemaColumn kSchemaColumns[] = {
        {"TABLE_CATALOG", "nvarchar(128)", "$db$ci"},
        {"TABLE_SCHEMA", "nvarchar(128)", "'dbo'$ci"},
        {"TABLE_NAME", "nvarchar(128)", "tbl$ci"},
        {"COLUMN_NAME", "nvarchar(128)", "name$ci"},
        {"ORDINAL_POSITION", "int", "colid"},
        {"COLUMN_DEFAULT", "nvarchar(4000)", "dflt"},
        {"IS_NULLABLE", "varchar(3)",
                "CASE not_null WHEN 0 THEN 'YES' ELSE 'NO' END"},
        {"DATA_TYPE", "nvarchar(128)",
                "kes_typeinfo(decl, not_null, 'is_type')"},
        {"CHARACTER_MAXIMUM_LENGTH", "int",
                "kes_typeinfo(decl, not_null, 'is_maxlen')"},
        {"CHARACTER_OCTET_LENGTH", "int",
                "kes_typeinfo(decl, not_null, 'is_octets')"},
        {"NUMERIC_PRECISION", "tinyint",
                "kes_typeinfo(decl, not_null, 'is_precision')"},
        {"NUMERIC_PRECISION_RADIX", "smallint",
                "kes_typeinfo(decl, not_null, 'is_radix')"},
        {"NUMERIC_SCALE", "int", "kes_typeinfo(decl, not_null, 'is_scale')"},
        {"DATETIME_PRECISION", "smallint",
                "kes_typeinfo(decl, not_null, 'is_dtprecision')"},
        {"CHARACTER_SET_CATALOG", "nvarchar(128)", "NULL"},
        {"CHARACTER_SET_SCHEMA", "nvarchar(128)", "NULL"},
        {"CHARACTER_SET_NAME", "nvarchar(128)",
                "kes_typeinfo(decl, not_null, 'is_charset')"},
        {"COLLATION_CATALOG", "nvarchar(128)", "NULL"},
        {"COLLATION_SCHEMA", "nvarchar(128)", "NULL"},
        {"COLLATION_NAME", "nvarchar(128)",
                "kes_typeinfo(decl, not_null, 'is_collation')"},
        {"DOMAIN_CATALOG", "nvarchar(128)", "NULL"},
        {"DOMAIN_SCHEMA", "nvarchar(128)", "NULL"},
        {"DOMAIN_NAME", "nvarchar(128)", "NULL"},
};

/* View `view` of SQL Server's INFORMATION_SCHEMA, which the statement
 * layer names "INFORMATION_SCHEMA.TABLES" and "INFORMATION_SCHEMA.COLUMNS",
 * over `source`. */
std::string
schema_view(const char *view, const SchemaColumn *cols, size_t ncols,
        const char *source, const std::string &db, const std::string &ci)
{
    std::string values;
    for (size_t k = 0; k < ncols; k++) {
        std::string value = cols[k].value;
        fill(value, "$db", db);
        fill(value, "$ci", ci);
        values += std::string(values.empty() ? "" : ", ") + "CAST(" + value
                  + " AS " + cols[k].type + ") AS " + cols[k].name;
    }
    return std::string("CREATE VIEW \"") + view + "\" AS SELECT " + values
           + " FROM " + source + ";";
}

std::string
information_schema_sql(const std::string &db, const std::string &ci)
{
    return schema_view("INFORMATION_SCHEMA.TABLES", kSchemaTables,
                   std::size(kSchemaTables),
                   "sysobjects WHERE type IN ('U', 'V')", db, ci)
           + schema_view("INFORMATION_SCHEMA.COLUMNS", kSchemaColumns,
                   std::size(kSchemaColumns), "kes_columns", db, ci);
}

/* All the views of database `dbname`. The pragmas name their schema, so
 * the views read their own database also when it is attached to a
 * connection whose current database is another. */
std::string
views_sql(const std::string &dbname)
{
    const std::string db = quote_string(dbname);
    const std::string user = kUserObjects;
    /* Names compare in the SQL Server family's collation. */
    const std::string ci =
            dialect().mssql ? std::string(" COLLATE ") + kCollationName : "";
    std::string sql = types_view();
    /* Tables and views take their sqlite_master row id plus 100, so they
     * never meet the fixed ids of the system tables. */
    sql += "CREATE VIEW sysobjects AS"
           " SELECT CAST(m.name AS varchar(255))"
           + ci
           + " AS name, m.rowid + 100 AS id,"
             ""
             " 1 AS uid, CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS "
             "type,"
             " 0 AS userstat, 0 AS sysstat, 0 AS indexdel, 0 AS schemacnt,"
             " 0 AS sysstat2, NULL AS crdate, NULL AS expdate, 0 AS deltrig,"
             " 0 AS instrig, 0 AS updtrig, 0 AS seltrig, 0 AS ckfirst,"
             " 0 AS cache, 0 AS audflags, 0 AS objspare"
             " FROM sqlite_master m WHERE m.type IN ('table', 'view') AND"
           + user
           + " UNION ALL SELECT name, rowid + 1000000, 1, 'P', 0, 0, 0, 0, 0,"
             " NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 0 FROM kes_procedures"
             " UNION ALL SELECT column1, column2, 1, 'S', 0, 0, 0, 0, 0, NULL,"
             " NULL, 0, 0, 0, 0, 0, 0, 0, 0 FROM (VALUES ('sysobjects', 1),"
             " ('sysindexes', 2), ('syscolumns', 3), ('systypes', 4),"
             " ('sysusers', 10), ('sysreferences', 26));";
    sql += "CREATE VIEW kes_columns AS"
           " SELECT m.rowid + 100 AS tbl_id, m.name AS tbl,"
           " CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS kind,"
           " p.cid + 1 AS colid, p.name AS name, p.type AS decl,"
           " p.\"notnull\" AS not_null, p.dflt_value AS dflt, p.pk AS pk,"
           " (p.pk > 0 AND upper(p.type) = 'INTEGER'"
           " AND m.sql LIKE '%AUTOINCREMENT%') AS ident"
           " FROM sqlite_master m JOIN pragma_table_info(m.name, "
           + db + ") p WHERE m.type IN ('table', 'view') AND" + user + ";";
    /* The SQL Server family's syscolumns also has its type ids and a
     * nullable flag. */
    const std::string mssql_columns =
            dialect().mssql ? " kes_typeinfo(decl, not_null, 'xtype') AS xtype,"
                              " 1 - not_null AS isnullable,"
                            : "";
    sql += "CREATE VIEW syscolumns AS"
           " SELECT tbl_id AS id, 0 AS number, colid,"
           + mssql_columns
           + ""
             " (CASE not_null WHEN 0 THEN 8 ELSE 0 END)"
             " + (CASE WHEN ident THEN 128 ELSE 0 END) AS status,"
             " kes_typeinfo(decl, not_null, 'type') AS type,"
             " kes_typeinfo(decl, not_null, 'length') AS length,"
             " 0 AS \"offset\","
             " kes_typeinfo(decl, not_null, 'usertype') AS usertype,"
             " 0 AS cdefault, 0 AS domain, CAST(name AS varchar(255))"
           + ci
           + " AS name,"
             " NULL AS printfmt, kes_typeinfo(decl, not_null, 'prec') AS prec,"
             " kes_typeinfo(decl, not_null, 'scale') AS scale"
             " FROM kes_columns;";
    if (dialect().mssql) {
        sql += information_schema_sql(db, ci);
    }
    sql += "CREATE VIEW systypes AS"
           " SELECT 1 AS uid, usertype, variable, 1 AS allownulls, type,"
           " length, 0 AS tdefault, 0 AS domain,"
           " CAST(name AS varchar(255)) AS name, NULL AS printfmt,"
           " NULL AS prec, NULL AS scale, NULL AS ident, 0 AS hierarchy"
           " FROM kes_types;";
    sql += "CREATE VIEW sysusers (suid, uid, gid, name, environ) AS"
           " VALUES (-2, 0, 0, 'public', NULL), (1, 1, 0, 'dbo', NULL),"
           " (-1, 2, 0, 'guest', NULL);";
    /* The primary key is index 1 (the real server's clustered index, as a
     * primary key makes it); other indexes number from 2 in name order. */
    sql += "CREATE VIEW kes_index_keys AS"
           " SELECT m.rowid + 100 AS id, m.name AS tbl, 1 AS indid,"
           " m.name || '_pk' AS name, p.pk AS keyno, p.name AS colname,"
           " 1 AS uniq, 1 AS pk"
           " FROM sqlite_master m JOIN pragma_table_info(m.name, "
           + db + ") p WHERE m.type = 'table' AND p.pk > 0 AND" + user
           + " UNION ALL SELECT x.id, x.tbl, x.indid, x.name, ii.seqno + 1,"
             " ii.name, x.uniq, 0 FROM (SELECT m.rowid + 100 AS id,"
             " m.name AS tbl, il.name AS name, il.\"unique\" AS uniq,"
             " 1 + row_number() OVER (PARTITION BY m.name ORDER BY il.name)"
             " AS indid FROM sqlite_master m JOIN pragma_index_list(m.name, "
           + db + ") il WHERE m.type = 'table' AND il.origin <> 'pk' AND" + user
           + ") x JOIN pragma_index_info(x.name, " + db + ") ii;";
    sql += "CREATE VIEW sysindexes AS"
           " SELECT CAST(name AS varchar(255)) AS name, id, indid,"
           " 0 AS doampg, 0 AS ioampg, 0 AS oampgtrans, 0 AS status2,"
           " 0 AS ipgtrans, 0 AS \"first\", 0 AS root, 0 AS distribution,"
           " 0 AS usagecnt, 0 AS segment, status, 0 AS maxrowsperpage,"
           " 0 AS minlen, 0 AS maxlen, 0 AS maxirow, keycnt, NULL AS keys1,"
           " NULL AS keys2, 0 AS soid, 0 AS csid, 0 AS base_partition,"
           " 0 AS fill_factor, 0 AS res_page_gap, 0 AS exp_rowsize,"
           " NULL AS keys3, 0 AS identitygap, NULL AS crdate,"
           " 0 AS conditionid FROM ("
           " SELECT m.name AS name, m.rowid + 100 AS id, 0 AS indid,"
           " 0 AS status, 0 AS keycnt FROM sqlite_master m"
           " WHERE m.type = 'table' AND"
           + user + " AND NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name, "
           + db
           + ") p WHERE p.pk > 0)"
             " UNION ALL SELECT name, id, indid,"
             " CASE WHEN pk = 1 THEN 2066 WHEN uniq THEN 2 ELSE 0 END,"
             " count(*) FROM kes_index_keys GROUP BY id, indid);";
    /* A reference to the parent's primary key names no column: the key's
     * columns are then the primary key's, in order. */
    sql += "CREATE VIEW kes_foreign_keys AS"
           " SELECT m.rowid + 100 AS fk_id, m.name AS fktable,"
           " f.\"from\" AS fkcolumn, fc.cid + 1 AS fkcolid,"
           " r.rowid + 100 AS pk_id, r.name AS pktable, rc.name AS pkcolumn,"
           " rc.cid + 1 AS pkcolid, f.seq + 1 AS key_seq, f.id AS fk_no,"
           " m.name || '_fk' || (f.id + 1) AS fk_name,"
           " r.name || '_pk' AS pk_name,"
           " CASE f.on_update WHEN 'CASCADE' THEN 0 WHEN 'SET NULL' THEN 2"
           " WHEN 'SET DEFAULT' THEN 4 ELSE 1 END AS update_rule,"
           " CASE f.on_delete WHEN 'CASCADE' THEN 0 WHEN 'SET NULL' THEN 2"
           " WHEN 'SET DEFAULT' THEN 4 ELSE 1 END AS delete_rule"
           " FROM sqlite_master m JOIN pragma_foreign_key_list(m.name, "
           + db
           + ") f JOIN sqlite_master r ON r.type = 'table'"
             " AND r.name = f.\"table\" COLLATE NOCASE"
             " JOIN pragma_table_info(m.name, "
           + db
           + ") fc ON fc.name = f.\"from\" COLLATE NOCASE"
             " JOIN pragma_table_info(r.name, "
           + db
           + ") rc ON (f.\"to\" IS NOT NULL AND rc.name = f.\"to\" COLLATE "
             "NOCASE) OR (f.\"to\" IS NULL AND rc.pk = f.seq + 1)"
             " WHERE m.type = 'table' AND"
           + user + ";";
    std::string keys;
    for (int k = 1; k <= 16; k++) {
        std::string n = std::to_string(k);
        keys += ", max(CASE key_seq WHEN " + n + " THEN fkcolid END) AS fokey"
                + n;
    }
    for (int k = 1; k <= 16; k++) {
        std::string n = std::to_string(k);
        keys += ", max(CASE key_seq WHEN " + n + " THEN pkcolid END) AS refkey"
                + n;
    }
    sql += "CREATE VIEW sysreferences AS"
           " SELECT 0 AS indexid, fk_id * 100 + fk_no + 1 AS constrid,"
           " fk_id AS tableid, pk_id AS reftabid, count(*) AS keycnt,"
           " 0 AS status, 0 AS frgndbid, 0 AS pmrydbid, 0 AS spare2"
           + keys
           + ", NULL AS frgndbname, NULL AS pmrydbname FROM kes_foreign_keys"
             " GROUP BY fk_id, fk_no;";
    return sql;
}

} // namespace

bool
schema_column_type(const std::string &name, Column &col)
{
    for (const auto &cols : {
                 std::make_pair(kSchemaTables, std::size(kSchemaTables)),
                 std::make_pair(kSchemaColumns, std::size(kSchemaColumns))}) {
        for (size_t k = 0; k < cols.second; k++) {
            if (strcasecmp(cols.first[k].name, name.c_str()) == 0) {
                return parse_type(cols.first[k].type, col);
            }
        }
    }
    return false;
}

bool
install_system_views(sqlite3 *db, const std::string &dbname, std::string &error)
{
    auto version = [db]() {
        Stmt q;
        if (q.prepare(db, "PRAGMA user_version") != SQLITE_OK
                || sqlite3_step(q.get()) != SQLITE_ROW) {
            return -1;
        }
        return sqlite3_column_int(q.get(), 0);
    };
    /* The views of one family differ from the other's: a database kept
     * with --data gets its family's when it is opened. */
    const int wanted = kSystemVersion * 2 + (dialect().mssql ? 1 : 0);
    if (version() == wanted) {
        return true;
    }
    if (exec_sql(db, "BEGIN IMMEDIATE") != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    if (version() != wanted) {
        std::string sql;
        for (const char *v : kViews) {
            sql += std::string("DROP VIEW IF EXISTS ") + v + ";";
        }
        sql += views_sql(dbname);
        sql += "PRAGMA user_version = " + std::to_string(wanted) + ";";
        if (exec_sql(db, sql.c_str()) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            exec_sql(db, "ROLLBACK");
            return false;
        }
    }
    if (exec_sql(db, "COMMIT") != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        exec_sql(db, "ROLLBACK");
        return false;
    }
    return true;
}

void
register_system_functions(sqlite3 *db, Session *session)
{
    sqlite3_create_function_v2(db, "kes_typeinfo", 3,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_typeinfo, nullptr,
            nullptr, nullptr);
    sqlite3_create_function_v2(db, "index_col", 3, SQLITE_UTF8, session,
            fn_index_col, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "index_col", 4, SQLITE_UTF8, session,
            fn_index_col, nullptr, nullptr, nullptr);
}

namespace {

/* The catalog procedures. The result columns are the ones ODBC-style
 * clients read by name, typed by convert; the owner is always dbo. In the
 * sources, $view names a system view, $db the database the procedure
 * describes and $obj the object named by @objname: the current database's
 * unless the call names another (db..sp_columns). */
struct SystemProc {
    const char *name;
    const char *source;
};

const SystemProc kProcs[] = {
        {"sp_tables",
                "create procedure sp_tables @table_name varchar(255) = null,\n"
                " @table_owner varchar(255) = null,\n"
                " @table_qualifier varchar(255) = null,\n"
                " @table_type varchar(255) = null as\n"
                "select TABLE_QUALIFIER = convert($qual, $db),\n"
                " TABLE_OWNER = convert($qual, 'dbo'),\n"
                " TABLE_NAME = convert($name, name),\n"
                " TABLE_TYPE = convert(varchar(32), case type\n"
                "  when 'U' then 'TABLE' when 'V' then 'VIEW'\n"
                "  else 'SYSTEM TABLE' end),\n"
                " REMARKS = convert(varchar(254), null)\n"
                "from $sysobjects\n"
                "where type in ('U', 'V', 'S')\n"
                " and name like isnull(@table_name, '%')\n"
                " and 'dbo' like isnull(@table_owner, '%')\n"
                " and $db like isnull(@table_qualifier, '%')\n"
                " and (@table_type is null or charindex(case type\n"
                "  when 'U' then '''TABLE''' when 'V' then '''VIEW'''\n"
                "  else '''SYSTEM TABLE''' end, @table_type) > 0)\n"
                "order by TABLE_TYPE, TABLE_NAME\n"},
        {"sp_columns",
                "create procedure sp_columns @table_name varchar(255),\n"
                " @table_owner varchar(255) = null,\n"
                " @table_qualifier varchar(255) = null,\n"
                " @column_name varchar(255) = null, @ODBCVer int = 2 as\n"
                "select TABLE_QUALIFIER = convert($qual, $db),\n"
                " TABLE_OWNER = convert($qual, 'dbo'),\n"
                " TABLE_NAME = convert($name, tbl),\n"
                " COLUMN_NAME = convert($name, name),\n"
                " DATA_TYPE = convert(smallint,\n"
                "  kes_typeinfo(decl, not_null, 'odbc')),\n"
                " TYPE_NAME = convert($type,\n"
                "  kes_typeinfo(decl, not_null, 'name')),\n"
                " PRECISION = convert(int, kes_typeinfo(decl, not_null, "
                "'size')),\n"
                " LENGTH = convert(int, kes_typeinfo(decl, not_null, "
                "'buflen')),\n"
                " SCALE = convert(smallint,\n"
                "  kes_typeinfo(decl, not_null, 'odbcscale')),\n"
                " RADIX = convert(smallint, kes_typeinfo(decl, not_null, "
                "'radix')),\n"
                " NULLABLE = convert(smallint, 1 - not_null),\n"
                " REMARKS = convert(varchar(254), null),\n"
                " COLUMN_DEF = convert($default, dflt),\n"
                " SQL_DATA_TYPE = convert(smallint,\n"
                "  kes_typeinfo(decl, not_null, 'sqltype')),\n"
                " SQL_DATETIME_SUB = convert(smallint,\n"
                "  kes_typeinfo(decl, not_null, 'datetimesub')),\n"
                " CHAR_OCTET_LENGTH = convert(int,\n"
                "  kes_typeinfo(decl, not_null, 'octets')),\n"
                " ORDINAL_POSITION = convert(int, colid),\n"
                " IS_NULLABLE = convert($yesno,\n"
                "  case not_null when 0 then 'YES' else 'NO' end)$more\n"
                "from $kes_columns\n"
                "where tbl like isnull(@table_name, '%')\n"
                " and 'dbo' like isnull(@table_owner, '%')\n"
                " and $db like isnull(@table_qualifier, '%')\n"
                " and name like isnull(@column_name, '%')\n"
                "order by tbl, colid\n"},
        {"sp_pkeys", "create procedure sp_pkeys @table_name varchar(255),\n"
                     " @table_owner varchar(255) = null,\n"
                     " @table_qualifier varchar(255) = null as\n"
                     "select TABLE_QUALIFIER = convert($qual, $db),\n"
                     " TABLE_OWNER = convert($qual, 'dbo'),\n"
                     " TABLE_NAME = convert($name, tbl),\n"
                     " COLUMN_NAME = convert($name, colname),\n"
                     " KEY_SEQ = convert(smallint, keyno),\n"
                     " PK_NAME = convert($name, name)\n"
                     "from $kes_index_keys\n"
                     "where pk = 1 and tbl = @table_name\n"
                     " and (@table_owner is null or @table_owner = 'dbo')\n"
                     " and (@table_qualifier is null\n"
                     "  or @table_qualifier = $db)\n"
                     "order by tbl, keyno\n"},
        {"sp_fkeys",
                "create procedure sp_fkeys @pktable_name varchar(255) = null,\n"
                " @pktable_owner varchar(255) = null,\n"
                " @pktable_qualifier varchar(255) = null,\n"
                " @fktable_name varchar(255) = null,\n"
                " @fktable_owner varchar(255) = null,\n"
                " @fktable_qualifier varchar(255) = null as\n"
                "select PKTABLE_QUALIFIER = convert($qual, $db),\n"
                " PKTABLE_OWNER = convert($qual, 'dbo'),\n"
                " PKTABLE_NAME = convert($name, pktable),\n"
                " PKCOLUMN_NAME = convert($name, pkcolumn),\n"
                " FKTABLE_QUALIFIER = convert($qual, $db),\n"
                " FKTABLE_OWNER = convert($qual, 'dbo'),\n"
                " FKTABLE_NAME = convert($name, fktable),\n"
                " FKCOLUMN_NAME = convert($name, fkcolumn),\n"
                " KEY_SEQ = convert(smallint, key_seq),\n"
                " UPDATE_RULE = convert(smallint, update_rule),\n"
                " DELETE_RULE = convert(smallint, delete_rule),\n"
                " FK_NAME = convert($name, fk_name),\n"
                " PK_NAME = convert($name, pk_name),\n"
                " DEFERRABILITY = convert(smallint, 7)\n"
                "from $kes_foreign_keys\n"
                "where (@pktable_name is null or pktable = @pktable_name)\n"
                " and (@fktable_name is null or fktable = @fktable_name)\n"
                " and (@pktable_owner is null or @pktable_owner = 'dbo')\n"
                " and (@fktable_owner is null or @fktable_owner = 'dbo')\n"
                " and (@pktable_qualifier is null\n"
                "  or @pktable_qualifier = $db)\n"
                " and (@fktable_qualifier is null\n"
                "  or @fktable_qualifier = $db)\n"
                "order by FKTABLE_NAME, FK_NAME, KEY_SEQ\n"},
        {"sp_datatype_info",
                "create procedure sp_datatype_info @data_type int = 0,\n"
                " @ODBCVer int = 2 as\n"
                "select TYPE_NAME = convert(varchar(30), name),\n"
                " DATA_TYPE = convert(smallint, odbc),\n"
                " PRECISION = convert(int, size),\n"
                " LITERAL_PREFIX = convert(varchar(32), prefix),\n"
                " LITERAL_SUFFIX = convert(varchar(32), suffix),\n"
                " CREATE_PARAMS = convert(varchar(32), params),\n"
                " NULLABLE = convert(smallint, 1),\n"
                " CASE_SENSITIVE = convert(smallint, case_sensitive),\n"
                " SEARCHABLE = convert(smallint, searchable),\n"
                " UNSIGNED_ATTRIBUTE = convert(smallint, unsigned_attr),\n"
                " MONEY = convert(smallint, money),\n"
                " AUTO_INCREMENT = convert(smallint, 0),\n"
                " LOCAL_TYPE_NAME = convert(varchar(30), name),\n"
                " MINIMUM_SCALE = convert(smallint, min_scale),\n"
                " MAXIMUM_SCALE = convert(smallint, max_scale),\n"
                " SQL_DATA_TYPE = convert(smallint,\n"
                "  case odbc when 11 then 9 else odbc end),\n"
                " SQL_DATETIME_SUB = convert(smallint,\n"
                "  case odbc when 11 then 3 else null end),\n"
                " NUM_PREC_RADIX = convert(int, radix),\n"
                " INTERVAL_PRECISION = convert(smallint, null)\n"
                "from $kes_types\n"
                "where odbc <> 0 and (@data_type = 0 or odbc = @data_type)\n"
                "order by DATA_TYPE, TYPE_NAME\n"},
        {"sp_help",
                "create procedure sp_help @objname varchar(255) = null as\n"
                "if @objname is null\n"
                "begin\n"
                " select Name = convert(varchar(255), name),\n"
                "  Owner = convert(varchar(30), 'dbo'),\n"
                "  Object_type = convert(varchar(30), case type\n"
                "   when 'U' then 'user table' when 'V' then 'view'\n"
                "   when 'P' then 'stored procedure'\n"
                "   else 'system table' end)\n"
                " from $sysobjects order by Object_type, Name\n"
                " return 0\n"
                "end\n"
                "if object_id($obj) is null\n"
                "begin\n"
                " raiserror 17461 'Object does not exist in this database.'\n"
                " return 1\n"
                "end\n"
                "select Name = convert(varchar(255), name),\n"
                " Owner = convert(varchar(30), 'dbo'),\n"
                " Object_type = convert(varchar(30), case type\n"
                "  when 'U' then 'user table' when 'V' then 'view'\n"
                "  when 'P' then 'stored procedure'\n"
                "  else 'system table' end)\n"
                "from $sysobjects where id = object_id($obj)\n"
                "if exists (select 1 from $kes_columns\n"
                "  where tbl_id = object_id($obj))\n"
                " select Column_name = convert(varchar(255), name),\n"
                "  Type = convert(varchar(30),\n"
                "   kes_typeinfo(decl, not_null, 'name')),\n"
                "  Length = convert(int, kes_typeinfo(decl, not_null, "
                "'length')),\n"
                "  Prec = convert(int, kes_typeinfo(decl, not_null, 'prec')),\n"
                "  Scale = convert(int, kes_typeinfo(decl, not_null, "
                "'scale')),\n"
                "  Nulls = convert(int, 1 - not_null),\n"
                "  Default_name = convert(varchar(255), dflt),\n"
                "  Rule_name = convert(varchar(255), null),\n"
                "  Access_Rule_name = convert(varchar(255), null),\n"
                "  Identity = convert(int, ident)\n"
                " from $kes_columns where tbl_id = object_id($obj)\n"
                " order by colid\n"
                "return 0\n"},
        {"sp_who", "create procedure sp_who @loginame varchar(30) = null as\n"
                   "select fid = convert(smallint, 0),\n"
                   " spid = convert(smallint, w.spid),\n"
                   " status = convert(varchar(12), case w.spid when @@spid\n"
                   "  then 'running' else 'sleeping' end),\n"
                   " loginame = convert(varchar(30), suser_name()),\n"
                   " origname = convert(varchar(30), suser_name()),\n"
                   " hostname = convert(varchar(30), ''),\n"
                   " blk_spid = convert(smallint, 0),\n"
                   " dbname = convert(varchar(30), w.dbname),\n"
                   " tempdbname = convert(varchar(30), 'tempdb'),\n"
                   " cmd = convert(varchar(30), case w.spid when @@spid\n"
                   "  then 'SELECT' else 'AWAITING COMMAND' end),\n"
                   " block_xloid = convert(int, 0)\n"
                   "from (WHO) w\n"
                   "where @loginame is null or @loginame = suser_name()\n"
                   " or @loginame = convert(varchar(30), w.spid)\n"
                   "order by w.spid\n"
                   "return 0\n"},
        /* SQL Server family only (see system_procedure_source). */
        {"sp_addmessage",
                "create procedure sp_addmessage @msgnum int,\n"
                "    @severity smallint, @msgtext nvarchar(255),\n"
                "    @lang varchar(30) = null, @with_log varchar(5) = null,\n"
                "    @replace varchar(7) = null as\n"
                "declare @r int\n"
                "select @r = kes_addmessage(@msgnum, @severity, @msgtext,\n"
                "    @replace)\n"
                "return 0\n"},
};

/* Where the catalog procedures' result columns differ by family: the
 * types of names and of a few other columns, and the columns the SQL
 * Server family adds. Their values are the same. */
struct CatalogForm {
    const char *qual;  /* TABLE_QUALIFIER, TABLE_OWNER */
    const char *name;  /* TABLE_NAME, COLUMN_NAME, PK_NAME, FK_NAME */
    const char *type;  /* TYPE_NAME */
    const char *deflt; /* COLUMN_DEF */
    const char *yesno; /* IS_NULLABLE */
    const char *more;  /* sp_columns' columns after IS_NULLABLE */
};

const CatalogForm kSybaseForm = {"varchar(30)", "varchar(255)", "varchar(30)",
        "varchar(255)", "varchar(3)", ""};
const CatalogForm kMsSqlForm = {"nvarchar(128)", "nvarchar(128)",
        "nvarchar(128)", "nvarchar(4000)", "varchar(254)",
        ",\n SS_DATA_TYPE = convert(tinyint,\n"
        "  kes_typeinfo(decl, not_null, 'type'))"};


} // namespace

bool
system_procedure_source(const Server &server, const std::string &name,
        const std::string &db, std::string &source)
{
    for (const SystemProc &p : kProcs) {
        if (strcasecmp(p.name, name.c_str()) != 0) {
            continue;
        }
        if (strcasecmp(p.name, "sp_addmessage") == 0
                && !sql_server_dialect(server.opts.family)) {
            return false;
        }
        source = p.source;
        size_t at = source.find("(WHO)");
        if (at != std::string::npos) {
            /* The connections open now, as a derived table. */
            std::string rows;
            for (const auto &w : server.who()) {
                rows += std::string(
                                rows.empty() ? "select " : " union all select ")
                        + std::to_string(w.first) + " as spid, "
                        + quote_string(w.second) + " as dbname";
            }
            source.replace(at, 5, "(" + rows + ")");
        }
        std::string prefix = db.empty() ? "" : "[" + db + "]..";
        for (const char *v : {"sysobjects", "kes_columns", "kes_index_keys",
                     "kes_foreign_keys", "kes_types"}) {
            fill(source, std::string("$") + v, prefix + v);
        }
        const CatalogForm &form = dialect().mssql ? kMsSqlForm : kSybaseForm;
        fill(source, "$qual", form.qual);
        fill(source, "$name", form.name);
        fill(source, "$type", form.type);
        fill(source, "$default", form.deflt);
        fill(source, "$yesno", form.yesno);
        fill(source, "$more", form.more);
        fill(source, "$db", db.empty() ? "db_name()" : quote_string(db));
        fill(source, "$obj",
                db.empty() ? "@objname"
                           : quote_string(db + "..") + " + @objname");
        return true;
    }
    return false;
}

} // namespace standin
