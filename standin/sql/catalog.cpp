/*
 * catalog.cpp --
 *
 *	Declared types, value conversion and datetime text (see catalog.h).
 */

#include "sql/catalog.h"

#include "sql/charset.h"

#include "sql/decimal.h"
#include "sql/moments.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

std::atomic<bool> textsize_characters{false};
std::atomic<int> max_short_length{255};
std::atomic<bool> sqlserver_types{false};
std::atomic<bool> nullable_bit{false};

std::string
lower_trim(const std::string &s)
{
    std::string r;
    for (char c : s) {
        r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    size_t b = r.find_first_not_of(" \t\r\n");
    size_t e = r.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : r.substr(b, e - b + 1);
}

/* Splits "name(a,b)" into the name (inner blanks collapsed) and up to two
 * numbers. */
void
split_decl(
        const std::string &decl, std::string &name, int &a, int &b, int &nargs)
{
    std::string d = lower_trim(decl);
    size_t p = d.find('(');
    std::string base = p == std::string::npos ? d : d.substr(0, p);
    name.clear();
    bool space = false;
    for (char c : base) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !name.empty();
            continue;
        }
        if (space) {
            name += ' ';
            space = false;
        }
        name += c;
    }
    nargs = 0;
    a = b = 0;
    if (p != std::string::npos) {
        const char *s = d.c_str() + p + 1;
        while (*s == ' ') {
            s++;
        }
        char *end = nullptr;
        long v = std::strtol(s, &end, 10);
        if (std::strncmp(s, "max", 3) == 0 && sqlserver_types) {
            a = kMaxTypeLength;
            nargs = 1;
        } else if (end != s) {
            a = static_cast<int>(v);
            nargs = 1;
            while (*end == ' ') {
                end++;
            }
            if (*end == ',') {
                const char *s2 = end + 1;
                v = std::strtol(s2, &end, 10);
                if (end != s2) {
                    b = static_cast<int>(v);
                    nargs = 2;
                }
            }
        }
    }
}

/* Bytes a numeric of precision p takes on the wire, sign byte included. */
int
numeric_bytes(int p)
{
    static const int bytes[] = {0, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8,
            8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15,
            16, 16, 16, 17, 17};
    if (p < 1) {
        p = 1;
    }
    if (p > 38) {
        p = 38;
    }
    return bytes[p];
}

} // namespace

void
set_type_family(const Family &family)
{
    textsize_characters = family.textsize_in_characters;
    max_short_length = family.max_short_length;
    sqlserver_types = family.sqlserver_types;
    nullable_bit = family.nullable_bit;
    set_dialect(family);
}

bool
bit_is_nullable()
{
    return nullable_bit;
}

int64_t
textsize_read_bytes(int64_t textsize)
{
    /* A character of UTF-8 takes at most four bytes. */
    return textsize_characters && textsize > 0 && textsize < INT64_MAX / 4
                   ? textsize * 4
                   : textsize;
}

void
cut_to_textsize(std::string &bytes, int64_t textsize)
{
    if (textsize <= 0 || static_cast<int64_t>(bytes.size()) <= textsize) {
        return;
    }
    if (!textsize_characters) {
        bytes.resize(static_cast<size_t>(textsize));
        return;
    }
    size_t at = 0;
    for (int64_t count = 0; at < bytes.size() && count < textsize; count++) {
        at++;
        while (at < bytes.size()
                && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) {
            at++;
        }
    }
    bytes.resize(at);
}

int64_t
column_textsize(const Column &col, int64_t textsize)
{
    return col.national && textsize > 1 ? textsize / 2 : textsize;
}

bool
parse_type(const std::string &decl, Column &col)
{
    std::string name;
    int a = 0, b = 0, nargs = 0;
    split_decl(decl, name, a, b, nargs);
    /* nchar, nvarchar and ntext are UTF-16 on the wire where the family
     * has national types; elsewhere they are char, varchar and text. */
    col.national =
            sqlserver_types
            && (name == "nchar" || name == "nvarchar" || name == "ntext");
    /* The words that may follow a type in a declaration (identity, null)
     * are not part of it. */
    struct Fixed {
        const char *name;
        SybType type;
        int length;
    };
    static const Fixed fixed[] = {{"tinyint", SybType::TinyInt, 1},
            {"smallint", SybType::SmallInt, 2}, {"int", SybType::Int, 4},
            {"integer", SybType::Int, 4}, {"bigint", SybType::BigInt, 8},
            {"bit", SybType::Bit, 1}, {"real", SybType::Real, 4},
            {"float", SybType::Float, 8},
            {"double precision", SybType::Float, 8},
            {"double", SybType::Float, 8}, {"money", SybType::Money, 8},
            {"smallmoney", SybType::SmallMoney, 4},
            {"datetime", SybType::DateTime, 8},
            {"smalldatetime", SybType::SmallDateTime, 4},
            {"text", SybType::Text, 2147483647},
            {"ntext", SybType::Text, 2147483647},
            {"image", SybType::Image, 2147483647},
            {"sysname", SybType::VarChar, 30}, {"date", SybType::DateTime, 8},
            {"timestamp", SybType::VarBinary, 8}};
    if (sqlserver_types) {
        /* The family's own date and time types (fractional digits 0 to 7,
         * 7 when not given) and uniqueidentifier; date is no datetime
         * there. */
        struct Own {
            const char *name;
            SybType type;
            bool scaled;
        };
        static const Own own[] = {{"date", SybType::Date, false},
                {"time", SybType::Time, true},
                {"datetime2", SybType::DateTime2, true},
                {"datetimeoffset", SybType::DateTimeOffset, true},
                {"uniqueidentifier", SybType::UniqueIdentifier, false}};
        for (const Own &o : own) {
            if (name != o.name) {
                continue;
            }
            if (nargs > 0 && (!o.scaled || nargs > 1 || a < 0 || a > 7)) {
                return false;
            }
            col.type = o.type;
            col.precision = 0;
            col.scale = o.scaled ? (nargs == 1 ? a : 7) : 0;
            col.length = moment_length(col);
            return true;
        }
    }
    for (const Fixed &f : fixed) {
        if (name == f.name) {
            col.type = f.type;
            col.length = f.length;
            if (f.type == SybType::Float && nargs == 1 && a <= 15) {
                col.type = SybType::Real; /* float(p) with a small p */
                col.length = 4;
            }
            col.precision = col.scale = 0;
            return true;
        }
    }
    if (name == "char" || name == "character" || name == "nchar"
            || name == "unichar") {
        col.type = SybType::Char;
        col.length = nargs >= 1 ? a : 1;
    } else if (name == "varchar" || name == "nvarchar" || name == "univarchar"
               || name == "character varying" || name == "char varying") {
        col.type = SybType::VarChar;
        col.length = nargs >= 1 ? a : 1;
    } else if (name == "binary") {
        col.type = SybType::Binary;
        col.length = nargs >= 1 ? a : 1;
    } else if (name == "varbinary") {
        col.type = SybType::VarBinary;
        col.length = nargs >= 1 ? a : 1;
    } else if (name == "numeric" || name == "decimal" || name == "dec") {
        col.type = name == "numeric" ? SybType::Numeric : SybType::Decimal;
        col.precision = nargs >= 1 ? a : 18;
        col.scale = nargs >= 2 ? b : 0;
        if (col.precision < 1 || col.precision > 38 || col.scale < 0
                || col.scale > col.precision) {
            return false;
        }
        col.length = numeric_bytes(col.precision);
        return true;
    } else {
        return false;
    }
    bool max_form =
            col.length == kMaxTypeLength && sqlserver_types
            && (col.type == SybType::VarChar || col.type == SybType::VarBinary);
    /* A national length counts characters of two bytes. */
    int longest = max_short_length.load();
    if (col.national) {
        longest /= 2;
    }
    if (col.length < 1 || (col.length > longest && !max_form)) {
        return false;
    }
    col.precision = col.scale = 0;
    return true;
}

std::string
type_name(const Column &col)
{
    switch (col.type) {
    case SybType::TinyInt:
        return "tinyint";
    case SybType::SmallInt:
        return "smallint";
    case SybType::Int:
        return "int";
    case SybType::BigInt:
        return "bigint";
    case SybType::Bit:
        return "bit";
    case SybType::Real:
        return "real";
    case SybType::Float:
        return "float";
    case SybType::Money:
        return "money";
    case SybType::SmallMoney:
        return "smallmoney";
    case SybType::DateTime:
        return "datetime";
    case SybType::SmallDateTime:
        return "smalldatetime";
    case SybType::Char:
        return std::string(col.national ? "nchar(" : "char(")
               + std::to_string(col.length) + ")";
    case SybType::VarChar:
        return std::string(col.national ? "nvarchar(" : "varchar(")
               + (col.length == kMaxTypeLength ? std::string("max")
                                               : std::to_string(col.length))
               + ")";
    case SybType::Binary:
        return "binary(" + std::to_string(col.length) + ")";
    case SybType::VarBinary:
        return col.length == kMaxTypeLength
                       ? "varbinary(max)"
                       : "varbinary(" + std::to_string(col.length) + ")";
    case SybType::Numeric:
    case SybType::Decimal:
        return std::string(col.type == SybType::Numeric ? "numeric" : "decimal")
               + "(" + std::to_string(col.precision) + ","
               + std::to_string(col.scale) + ")";
    case SybType::Text:
        return col.national ? "ntext" : "text";
    case SybType::Image:
        return "image";
    case SybType::Date:
        return "date";
    case SybType::Time:
        return "time(" + std::to_string(col.scale) + ")";
    case SybType::DateTime2:
        return "datetime2(" + std::to_string(col.scale) + ")";
    case SybType::DateTimeOffset:
        return "datetimeoffset(" + std::to_string(col.scale) + ")";
    case SybType::UniqueIdentifier:
        return "uniqueidentifier";
    }
    return "int";
}

Column
column_for_value(sqlite3_value *v)
{
    Column c;
    c.nullable = true;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        sqlite3_int64 i = sqlite3_value_int64(v);
        if (i < INT32_MIN || i > INT32_MAX) {
            c.type = SybType::BigInt;
            c.length = 8;
        } else {
            c.type = SybType::Int;
            c.length = 4;
        }
        break;
    }
    case SQLITE_FLOAT:
        c.type = SybType::Float;
        c.length = 8;
        break;
    case SQLITE_TEXT: {
        Decimal d;
        DecType t;
        if (decode_decimal(v, d, t)) {
            c.type = t.type;
            c.precision = t.precision;
            c.scale = t.scale;
            parse_type(type_name(c), c);
            break;
        }
        if (sqlite3_value_bytes(v) > 255) {
            c.type = SybType::Text;
            c.length = 2147483647;
        } else {
            c.type = SybType::VarChar;
            c.length = 255;
        }
        break;
    }
    case SQLITE_BLOB:
        if (sqlite3_value_bytes(v) > 255) {
            c.type = SybType::Image;
            c.length = 2147483647;
        } else {
            c.type = SybType::VarBinary;
            c.length = 255;
        }
        break;
    default:
        c.type = SybType::Int;
        c.length = 4;
        break;
    }
    return c;
}

int32_t
days_from_civil(int y, int m, int d)
{
    /* Days since 1970-01-01 by the proleptic Gregorian calendar, then moved
     * to the 1900 epoch (25567 days apart). */
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468 + 25567;
}

void
civil_from_days(int32_t days, int &y, int &m, int &d)
{
    int z = days - 25567 + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

namespace {

int
month_from_name(const char *s)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may",
            "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; i++) {
        if (strncasecmp(s, names[i], 3) == 0) {
            return i + 1;
        }
    }
    return 0;
}

/* Reads digits at p; returns how many were read (at most `max`). */
int
read_num(const char *&p, int max, int &value)
{
    int n = 0;
    value = 0;
    while (n < max && std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p - '0');
        p++;
        n++;
    }
    return n;
}

void
skip_blanks(const char *&p)
{
    while (*p == ' ' || *p == '\t') {
        p++;
    }
}

/* hh:mm[:ss[.fff|:fff]] [AM|PM], or hhAM. */
bool
parse_time(const char *&p, int32_t &ms)
{
    int h = 0, mi = 0, s = 0, frac = 0;
    if (read_num(p, 2, h) == 0) {
        return false;
    }
    if (*p == ':') {
        p++;
        if (read_num(p, 2, mi) == 0) {
            return false;
        }
        if (*p == ':') {
            p++;
            if (read_num(p, 2, s) == 0) {
                return false;
            }
            if (*p == '.' || *p == ':') {
                bool colon = *p == ':';
                p++;
                int digits = 0;
                int scale = 1000;
                int written = 0;
                while (std::isdigit(static_cast<unsigned char>(*p))) {
                    if (digits < 3) {
                        scale /= 10;
                        frac += (*p - '0') * scale;
                        written = written * 10 + (*p - '0');
                    } else if (digits == 3 && *p >= '5') {
                        frac++; /* round the fourth digit */
                    }
                    digits++;
                    p++;
                }
                if (colon && digits < 3 && digits > 0) {
                    /* hh:mm:ss:m counts thousandths as written */
                    frac = written;
                }
            }
        }
    }
    skip_blanks(p);
    if (strncasecmp(p, "am", 2) == 0 || strncasecmp(p, "pm", 2) == 0) {
        bool pm = std::tolower(static_cast<unsigned char>(*p)) == 'p';
        if (h < 1 || h > 12) {
            return false;
        }
        if (h == 12) {
            h = 0;
        }
        if (pm) {
            h += 12;
        }
        p += 2;
    }
    if (h > 23 || mi > 59 || s > 59) {
        return false;
    }
    ms = ((h * 60 + mi) * 60 + s) * 1000 + frac;
    return true;
}

bool
valid_date(int y, int m, int d)
{
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1753 || y > 9999 || m < 1 || m > 12 || d < 1 || d > mdays[m - 1]) {
        return false;
    }
    if (m == 2 && d == 29) {
        return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    }
    return true;
}

} // namespace

bool
parse_datetime(const std::string &str, DateTime &dt)
{
    const char *p = str.c_str();
    skip_blanks(p);
    int y = 1900, m = 1, d = 1;
    int32_t ms = 0;
    const char *start = p;
    if (std::isalpha(static_cast<unsigned char>(*p))) {
        /* Mon dd yyyy */
        m = month_from_name(p);
        if (m == 0) {
            return false;
        }
        while (std::isalpha(static_cast<unsigned char>(*p))) {
            p++;
        }
        skip_blanks(p);
        if (read_num(p, 2, d) == 0) {
            return false;
        }
        if (*p == ',') {
            p++;
        }
        skip_blanks(p);
        if (read_num(p, 4, y) != 4) {
            return false;
        }
    } else {
        int a = 0;
        int na = read_num(p, 8, a);
        if (na == 0) {
            return false;
        }
        if (*p == ':'
                || ((*p == ' ' || std::isalpha(static_cast<unsigned char>(*p)))
                        && na <= 2 && *p != '-' && *p != '/')) {
            /* a time alone */
            p = start;
            if (!parse_time(p, ms)) {
                return false;
            }
            skip_blanks(p);
            if (*p != '\0') {
                return false;
            }
            dt.days = 0;
            dt.ms = ms;
            return true;
        }
        if (na == 8) {
            y = a / 10000;
            m = a / 100 % 100;
            d = a % 100;
        } else if (na == 4 && (*p == '-' || *p == '/' || *p == '.')) {
            y = a;
            p++;
            if (read_num(p, 2, m) == 0
                    || (*p != '-' && *p != '/' && *p != '.')) {
                return false;
            }
            p++;
            if (read_num(p, 2, d) == 0) {
                return false;
            }
        } else if (na <= 2 && (*p == '/' || *p == '-' || *p == '.')) {
            m = a;
            p++;
            if (read_num(p, 2, d) == 0
                    || (*p != '/' && *p != '-' && *p != '.')) {
                return false;
            }
            p++;
            int ny = read_num(p, 4, y);
            if (ny == 2) {
                y += y < 50 ? 2000 : 1900;
            } else if (ny != 4) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (*p == 'T' || *p == 't') {
        p++;
    }
    skip_blanks(p);
    if (*p != '\0') {
        if (!parse_time(p, ms)) {
            return false;
        }
        skip_blanks(p);
        if (*p != '\0') {
            return false;
        }
    }
    if (!valid_date(y, m, d)) {
        return false;
    }
    dt.days = days_from_civil(y, m, d);
    dt.ms = ms;
    return true;
}

std::string
format_datetime(const DateTime &dt)
{
    /* Rounded to the nearest 1/300 s and shown as the real server shows
     * ticks: .000, .003, .006, .010 ...; 23:59:59.999 is the next day. */
    int32_t days = dt.days;
    int64_t ticks = ms_to_ticks(dt.ms);
    if (ticks >= kTicksPerDay) {
        ticks -= kTicksPerDay;
        days++;
    }
    int ms = static_cast<int>(ticks * 10 / 3);
    int y, m, d;
    civil_from_days(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m,
            d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

int32_t
ms_to_ticks(int32_t ms)
{
    return static_cast<int32_t>((static_cast<int64_t>(ms) * 3 + 5) / 10);
}

std::string
format_decimal(double x, int scale)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", scale, x);
    std::string s(buf);
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) {
        s.erase(0, 1);
    }
    return s;
}

namespace {

/* Reads `v` as a datetime: stored text, or a number of days. */
bool
value_datetime(sqlite3_value *v, DateTime &dt)
{
    int cls = sqlite3_value_type(v);
    if (cls == SQLITE_TEXT) {
        const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
        int n = sqlite3_value_bytes(v);
        /* The stored form, read without the general parser. */
        if ((n == 19 || (n == 23 && s[19] == '.')) && s[4] == '-' && s[7] == '-'
                && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
            auto num = [s](int at, int len) {
                int r = 0;
                for (int i = 0; i < len; i++) {
                    r = r * 10 + (s[at + i] - '0');
                }
                return r;
            };
            int frac = 0;
            if (n >= 23 && s[19] == '.') {
                frac = num(20, 3);
            }
            dt.days = days_from_civil(num(0, 4), num(5, 2), num(8, 2));
            dt.ms = ((num(11, 2) * 60 + num(14, 2)) * 60 + num(17, 2)) * 1000
                    + frac;
            return true;
        }
        return parse_datetime(std::string(s, n), dt);
    }
    if (cls == SQLITE_INTEGER || cls == SQLITE_FLOAT) {
        double x = sqlite3_value_double(v);
        dt.days = static_cast<int32_t>(std::floor(x));
        dt.ms = static_cast<int32_t>(std::llround((x - dt.days) * 86400000.0));
        return true;
    }
    return false;
}

void
read_bytes(sqlite3_value *v, bool binary, std::string &out)
{
    if (binary || sqlite3_value_type(v) == SQLITE_BLOB) {
        const void *b = sqlite3_value_blob(v);
        int n = sqlite3_value_bytes(v);
        out.assign(static_cast<const char *>(b), n);
    } else {
        const unsigned char *t = sqlite3_value_text(v);
        int n = sqlite3_value_bytes(v);
        out.assign(reinterpret_cast<const char *>(t), n);
    }
}

} // namespace

void
fit_to_column(std::string &s, const Column &col, SybType unbounded,
        SybType padded, char pad)
{
    if (unbounded == SybType::Text && textsize_characters) {
        /* The family's character lengths count characters. No more
         * bytes than the length are no more characters: nothing to cut,
         * and no count needed unless the value is padded. */
        if (col.type != padded
                && (col.type == unbounded
                        || s.size() <= static_cast<size_t>(col.length))) {
            return;
        }
        size_t chars = 0;
        size_t at = 0;
        while (at < s.size()
                && (col.type == unbounded
                        || chars < static_cast<size_t>(col.length))) {
            at++;
            while (at < s.size()
                    && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) {
                at++;
            }
            chars++;
        }
        s.resize(at);
        if (col.type == padded && chars < static_cast<size_t>(col.length)) {
            s.append(static_cast<size_t>(col.length) - chars, pad);
        }
        return;
    }
    if (col.type != unbounded && static_cast<int>(s.size()) > col.length) {
        s.resize(col.length);
    }
    if (col.type == padded) {
        s.resize(col.length, pad);
    }
}

void
read_value(sqlite3_value *v, const Column &col, int64_t textsize, Value &out)
{
    int cls = sqlite3_value_type(v);
    out.has_txptr = false;
    if (cls == SQLITE_NULL && col.type == SybType::Bit && !nullable_bit) {
        out.is_null = false; /* TDS 5.0 cannot send a NULL bit */
        out.i = 0;
        return;
    }
    if (cls == SQLITE_NULL) {
        out.is_null = true;
        out.i = 0;
        out.f = 0;
        out.bytes.clear();
        return;
    }
    out.is_null = false;
    /* An exact value kept as text, decoded once; dates and binary data
     * never need it. */
    Decimal exact;
    DecType exact_type;
    bool is_exact = cls == SQLITE_TEXT && col.type != SybType::DateTime
                    && col.type != SybType::SmallDateTime
                    && col.type != SybType::Binary
                    && col.type != SybType::VarBinary
                    && col.type != SybType::Text && col.type != SybType::Image
                    && decode_decimal(v, exact, exact_type);
    switch (col.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
        if (is_exact) {
            Decimal whole;
            rescale(exact, 0, false, whole);
            out.i = money_units(whole);
            break;
        }
        out.i = cls == SQLITE_FLOAT ? static_cast<int64_t>(
                        std::trunc(sqlite3_value_double(v)))
                                    : sqlite3_value_int64(v);
        break;
    case SybType::Bit:
        out.i = is_exact ? exact.mag != 0 : sqlite3_value_double(v) != 0.0;
        break;
    case SybType::Real:
    case SybType::Float:
        out.f = is_exact ? std::strtod(format_decimal(exact).c_str(), nullptr)
                         : sqlite3_value_double(v);
        break;
    case SybType::Money:
    case SybType::SmallMoney: {
        /* Exact from the stored text; rounded to four places and held to
         * the money range from anything else. */
        Decimal d, m;
        DecType t;
        if (is_exact) {
            d = exact; /* decoded once, above */
            t = exact_type;
        } else if (!value_decimal(v, true, d, t)) {
            out.i = 0;
            break;
        }
        if (!rescale(d, 4, true, m)) {
            out.i = 0;
            break;
        }
        dec_type_of(col, t);
        out.i = fits(m, t) ? money_units(m) : 0;
        break;
    }
    case SybType::DateTime:
    case SybType::SmallDateTime: {
        DateTime dt;
        if (!value_datetime(v, dt)) {
            out.is_null = true;
            break;
        }
        out.days = dt.days;
        if (col.type == SybType::DateTime) {
            out.ticks = ms_to_ticks(dt.ms);
        } else {
            int minutes = (dt.ms + 30000) / 60000;
            if (minutes >= 1440) {
                minutes -= 1440;
                out.days++;
            }
            out.ticks = minutes;
        }
        break;
    }
    case SybType::Numeric:
    case SybType::Decimal: {
        Decimal d, r;
        DecType t;
        if (is_exact) {
            d = exact;
            t = exact_type;
        }
        if ((is_exact || value_decimal(v, true, d, t))
                && rescale(d, col.scale, true, r)) {
            out.bytes = format_decimal(r);
        } else {
            out.bytes = "0";
        }
        break;
    }
    case SybType::Char:
    case SybType::VarChar:
        if (is_exact) {
            out.bytes = format_decimal(exact);
        } else {
            read_bytes(v, false, out.bytes);
        }
        fit_to_column(out.bytes, col, SybType::Text, SybType::Char, ' ');
        if (out.bytes.empty() && !dialect().mssql) {
            out.bytes = " "; /* an empty string cannot be sent over TDS 5 */
        }
        if (col.length == kMaxTypeLength) {
            /* as text is */
            cut_to_textsize(out.bytes, column_textsize(col, textsize));
        }
        break;
    case SybType::Binary:
    case SybType::VarBinary:
        read_bytes(v, true, out.bytes);
        fit_to_column(out.bytes, col, SybType::Image, SybType::Binary, '\0');
        if (col.length == kMaxTypeLength && textsize > 0
                && static_cast<int64_t>(out.bytes.size()) > textsize) {
            out.bytes.resize(static_cast<size_t>(textsize)); /* as image is */
        }
        break;
    case SybType::Text:
    case SybType::Image:
        read_bytes(v, col.type == SybType::Image, out.bytes);
        if (out.bytes.empty() && col.type == SybType::Text
                && !dialect().mssql) {
            out.bytes = " "; /* the Sybase server keeps '' as one blank */
        }
        if (col.type == SybType::Text) {
            cut_to_textsize(out.bytes, column_textsize(col, textsize));
        } else if (textsize > 0
                   && static_cast<int64_t>(out.bytes.size()) > textsize) {
            out.bytes.resize(static_cast<size_t>(textsize));
        }
        break;
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
    case SybType::UniqueIdentifier: {
        const unsigned char *t = sqlite3_value_text(v);
        read_moment(reinterpret_cast<const char *>(t),
                static_cast<size_t>(sqlite3_value_bytes(v)), col, out);
        break;
    }
    }
}

} // namespace standin
