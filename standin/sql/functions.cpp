/*
 * functions.cpp --
 *
 *	The SQL functions the stand-in adds to SQLite: getdate(), db_name(),
 *	user_name(), datalength(), right(), left(), and kes_convert(type, x
 *	[, style]) and kes_datetime(x, small), which carry out convert() and
 *	keep datetime columns in their stored text form.
 */

#include "sql/attach.h"
#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/decimal.h"
#include "sql/errors.h"
#include "sql/moments.h"
#include "sql/session.h"
#include "sql/system.h"
#include "sql/text.h"

#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

namespace standin {

namespace {

// Valid only in functions that register_functions() registered with the Session as user data.
// fn_sysdatetime() uses the same slot as a plain flag, and newid is registered with a null there,
// so neither may call this.
Session *
session_of(sqlite3_context *ctx)
{
    return static_cast<Session *>(sqlite3_user_data(ctx));
}

// Builds the value from the local clock in two parts, a day number and the milliseconds since
// midnight, and leaves the text form to format_datetime(). The time 01:02:03.004 gives ((1 * 60 +
// 2) * 60 + 3) * 1000 + 4 = 3723004 ms.
void
fn_getdate(sqlite3_context *ctx, int, sqlite3_value **)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    DateTime dt;
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    dt.days = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    dt.ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000
            + static_cast<int>(tv.tv_usec / 1000);
    std::string s = format_datetime(dt);
    sqlite3_result_text(
            ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

/* sysdatetime(), sysdatetimeoffset(): the local time at datetime2(7)
 * and datetimeoffset(7); newid(): a new uniqueidentifier. */
void
fn_sysdatetime(sqlite3_context *ctx, int, sqlite3_value **)
{
    // The user data is only a flag here: null means sysdatetime(), non-null means
    // sysdatetimeoffset(). The parsed column then tells moment_now() which type to write.
    Column col;
    parse_type(
            sqlite3_user_data(ctx) != nullptr ? "datetimeoffset" : "datetime2",
            col);
    std::string s = moment_now(col);
    sqlite3_result_text(
            ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void
fn_newid(sqlite3_context *ctx, int, sqlite3_value **)
{
    std::string s = new_guid();
    sqlite3_result_text(
            ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void
fn_db_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the result does not
    // depend on the session's string staying unchanged.
    const std::string &n = session_of(ctx)->dbname;
    sqlite3_result_text(
            ctx, n.c_str(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
}

void
fn_user_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    /* The one login is the database owner everywhere. */
    sqlite3_result_text(ctx, "dbo", 3, SQLITE_STATIC);
}

void
fn_suser_name(sqlite3_context *ctx, int, sqlite3_value **)
{
    const std::string &u = session_of(ctx)->server.opts.user;
    sqlite3_result_text(
            ctx, u.c_str(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
}

// The size is that of the type the value would have on the server, not of SQLite's storage. NULL
// gives NULL, an integer gives 4 or, outside the 32-bit range, 8 (so 3000000000 gives 8), and a
// float gives 8. Other text and blobs give their byte count.
void
fn_datalength(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        break;
    case SQLITE_INTEGER: {
        sqlite3_int64 i = sqlite3_value_int64(argv[0]);
        sqlite3_result_int(ctx, i < INT32_MIN || i > INT32_MAX ? 8 : 4);
        break;
    }
    case SQLITE_FLOAT:
        sqlite3_result_int(ctx, 8);
        break;
    default: {
        Decimal d;
        DecType t;
        // Money and numeric values travel as encoded text, whose byte count would be meaningless
        // to the client. Their type and precision are turned into a type name and parsed again,
        // since parse_type() is what fills in the storage length.
        if (decode_decimal(argv[0], d, t)) {
            Column c;
            c.type = t.type;
            c.precision = t.precision;
            parse_type(type_name(c), c);
            sqlite3_result_int(ctx, c.length);
            break;
        }
        sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
    } break;
    }
}

// Shared by left() and right(). It counts bytes of the UTF-8 text, not characters. NULL in either
// argument gives NULL, and so does a negative count; a count at or beyond the length gives the
// whole string.
void
fn_side(sqlite3_context *ctx, sqlite3_value **argv, bool right)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL
            || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])),
            sqlite3_value_bytes(argv[0]));
    int64_t n = sqlite3_value_int64(argv[1]);
    // Must come before the cast to size_t below, where a negative count would turn into a huge one
    // and return the whole string.
    if (n < 0) {
        sqlite3_result_null(ctx);
        return;
    }
    if (static_cast<size_t>(n) < s.size()) {
        // For 'abcde' and n = 2, right starts at 5 - 2 = 3 and gives 'de'; left gives 'ab'.
        s = right ? s.substr(s.size() - n) : s.substr(0, n);
    }
    sqlite3_result_text(
            ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void
fn_right(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    fn_side(ctx, argv, true);
}

void
fn_left(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    fn_side(ctx, argv, false);
}

std::string
value_text(sqlite3_value *v)
{
    // The text is fetched before the byte count because sqlite3_value_text() may convert the
    // value, which changes its length. Passing the count keeps any embedded NUL bytes.
    const unsigned char *t = sqlite3_value_text(v);
    return std::string(reinterpret_cast<const char *>(t),
            static_cast<size_t>(sqlite3_value_bytes(v)));
}

// Indexed by month - 1. The names are fixed English ones, so output does not vary with the process
// locale.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
        "Aug", "Sep", "Oct", "Nov", "Dec"};

/* A datetime in one of the real server's convert styles. */
std::string
style_datetime(const DateTime &dt, int style)
{
    int y, m, d;
    civil_from_days(dt.days, y, m, d);
    int ms = dt.ms;
    int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60,
        f = ms % 1000;
    // Twelve-hour clock: hour 0 prints as 12 AM, 12 as 12 PM and 13 as 1 PM.
    int h12 = h % 12 == 0 ? 12 : h % 12;
    const char *ampm = h < 12 ? "AM" : "PM";
    // Styles from 100 up are the styles below 100 with a four-digit year, and style 0 also has
    // four digits. Style 1 gives 03/07/24 for 7 March 2024; style 101 has base 1 and gives
    // 03/07/2024.
    bool century = style == 0 || style >= 100;
    int base = style >= 100 ? style - 100 : style;
    int yy = century ? y : y % 100;
    const char *yf = century ? "%04d" : "%02d";
    char buf[80];
    char yb[8];
    // The year is formatted once, as text, so that each case below can place it with %s whether it
    // has two digits or four.
    std::snprintf(yb, sizeof yb, yf, yy);
    switch (base) {
    case 1:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%s", m, d, yb);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "%s.%02d.%02d", yb, m, d);
        break;
    case 3:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%s", d, m, yb);
        break;
    case 4:
        std::snprintf(buf, sizeof buf, "%02d.%02d.%s", d, m, yb);
        break;
    case 5:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%s", d, m, yb);
        break;
    case 6:
        std::snprintf(buf, sizeof buf, "%02d %s %s", d, kMonths[m - 1], yb);
        break;
    case 7:
        std::snprintf(buf, sizeof buf, "%s %02d, %s", kMonths[m - 1], d, yb);
        break;
    case 8:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
        break;
    case 9:
        std::snprintf(buf, sizeof buf, "%s %2d %s %2d:%02d:%02d:%03d%s",
                kMonths[m - 1], d, yb, h12, mi, s, f, ampm);
        break;
    case 10:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%s", m, d, yb);
        break;
    case 11:
        std::snprintf(buf, sizeof buf, "%s/%02d/%02d", yb, m, d);
        break;
    case 12:
        std::snprintf(buf, sizeof buf, "%s%02d%02d", yb, m, d);
        break;
    // Takes base 0 (styles 0 and 100) and also every style number without a case of its own, so an
    // unknown style gives this layout and not an error.
    default:
        std::snprintf(buf, sizeof buf, "%s %2d %s %2d:%02d%s", kMonths[m - 1],
                d, yb, h12, mi, ampm);
        break;
    }
    return buf;
}

/* The datetime in `v`, or false. */
bool
as_datetime(sqlite3_value *v, DateTime &dt)
{
    int cls = sqlite3_value_type(v);
    if (cls == SQLITE_TEXT) {
        return parse_datetime(value_text(v), dt);
    }
    if (cls == SQLITE_INTEGER || cls == SQLITE_FLOAT) {
        double x = sqlite3_value_double(v);
        // A number counts days, with the time of day as its fraction. Rounding down, not toward
        // zero, keeps the time positive: -0.25 becomes day -1 plus 0.75 of a day, 64800000 ms,
        // which is 18:00 on the day before day 0.
        dt.days = static_cast<int32_t>(std::floor(x));
        dt.ms = static_cast<int32_t>(std::llround((x - dt.days) * 86400000.0));
        return true;
    }
    return false;
}

// Names the source type for error messages from SQLite's storage class alone. A stored money or
// numeric value is text to SQLite and so is named VARCHAR here; convert_to() works out a more
// exact name where it reports a decimal overflow.
const char *
source_name(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return "INT";
    case SQLITE_FLOAT:
        return "FLOAT";
    case SQLITE_BLOB:
        return "VARBINARY";
    default:
        return "VARCHAR";
    }
}

// The cast to unsigned char is needed because toupper() is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed. lower_case() does the same.
std::string
upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string
lower_case(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

/* A number from `v`; false when text does not hold one. */
bool
as_number(sqlite3_value *v, double &x, bool &integral, int64_t &i)
{
    // The result has two parts: x holds the value as a double, and i holds it exactly but only
    // when integral is true. For a float, or text that is not a whole number, i is not written, so
    // callers must test integral before they use it.
    int cls = sqlite3_value_type(v);
    if (cls == SQLITE_INTEGER) {
        i = sqlite3_value_int64(v);
        x = static_cast<double>(i);
        integral = true;
        return true;
    }
    if (cls == SQLITE_FLOAT) {
        x = sqlite3_value_double(v);
        integral = false;
        return true;
    }
    Decimal d;
    DecType t;
    // Tried before the plain text parse, since a stored decimal is text as well. It counts as
    // integral only with scale 0 and a magnitude that fits int64_t; otherwise i is 0 and x alone
    // carries the value, rounded to a double.
    if (decode_decimal(v, d, t)) {
        x = std::strtod(format_decimal(d).c_str(), nullptr);
        Decimal whole;
        integral = d.scale == 0 && rescale(d, 0, false, whole)
                   && whole.mag <= static_cast<unsigned __int128>(INT64_MAX);
        i = integral ? money_units(whole) : 0;
        return true;
    }
    std::string s = value_text(v);
    // Only spaces and tabs are trimmed. Text that is empty or all blanks holds no number and makes
    // the function return false.
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    if (b == std::string::npos) {
        return false;
    }
    s = s.substr(b, e - b + 1);
    if (!s.empty() && s[0] == '$') {
        s.erase(0, 1);
    }
    char *end = nullptr;
    // strtoll() reports overflow through errno and never clears it, so an old error would
    // otherwise spoil a good parse. Too many digits for 64 bits set it and send the text on to
    // strtod().
    errno = 0;
    long long li = std::strtoll(s.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) {
        i = li;
        x = static_cast<double>(li);
        integral = true;
        return true;
    }
    // Reached by text that is not one whole 64-bit integer: '1.5' and '1e3' parse here and are
    // marked not integral, even though the second is worth 1000. Trailing characters, as in
    // '12abc', make the result false.
    x = std::strtod(s.c_str(), &end);
    integral = false;
    return *end == '\0' && end != s.c_str();
}

/* The style kes_convert(type, x, -2) passes: x is a column's new value,
 * which the column's affinity may have made a number. */
constexpr int kStoredStyle = -2;

/* True for a character value: text that is not the stored form of a
 * money or numeric value. */
bool
is_character_data(sqlite3_value *v)
{
    Decimal d;
    DecType t;
    // The decode test matters because SQLite reports a stored decimal as SQLITE_TEXT too; without
    // it money and numeric values would be treated as strings.
    return sqlite3_value_type(v) == SQLITE_TEXT && !decode_decimal(v, d, t);
}

// The conversion core behind kes_convert, kes_implicit and kes_datetime. NULL stays NULL for every
// target; otherwise the column's type picks a branch, which sets a result or an error on ctx and
// returns. `tname` is used for wording messages, and `implicit` never changes which branch runs. A
// style of -1 means none was given, and kStoredStyle matters only to the date and time types
// handled by convert_moment().
void
convert_to(sqlite3_context *ctx, const Column &col, const std::string &tname,
        sqlite3_value *v, int style, bool implicit)
{
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Shared by the branches that cannot read the value. It first picks the message by target
    // type, with the integer message as the default, then passes both upper and lower case type
    // names so that each family's wording can take the form it needs.
    auto conversion_error = [&]() {
        /* The message each family words from these (see errors.cpp):
         * SQL Server tells integers, other numbers and dates apart. */
        int32_t id = kMsgConvertInteger;
        if (col.type == SybType::DateTime
                || col.type == SybType::SmallDateTime) {
            id = kMsgConvertDate;
        } else if (col.type == SybType::Money) {
            id = kMsgConvertMoney;
        } else if (col.type == SybType::SmallMoney) {
            id = kMsgConvertSmallMoney;
        } else if (col.type == SybType::Real || col.type == SybType::Float
                   || col.type == SybType::Numeric
                   || col.type == SybType::Decimal) {
            id = kMsgConvertNumber;
        }
        std::string from = source_name(v);
        std::string shown = upper(tname.substr(0, tname.find('(')));
        std::string to = lower_case(shown);
        // Money types are named from the parsed type and not from `tname`, so the message does not
        // depend on how the statement spelled the type.
        if (col.type == SybType::Money || col.type == SybType::SmallMoney) {
            shown = to = col.type == SybType::Money ? "money" : "smallmoney";
            shown = upper(shown);
        } else if (col.type == SybType::Numeric
                   || col.type == SybType::Decimal) {
            /* SQL Server says numeric for decimal too. */
            shown = col.type == SybType::Numeric ? "NUMERIC" : "DECIMAL";
            to = "numeric";
        }
        fail_function_with(ctx, id,
                {implicit ? "implicit" : "explicit", from, value_text(v), shown,
                        lower_case(from), to});
    };
    double x = 0;
    bool integral = false;
    int64_t i = 0;
    switch (col.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit: {
        // A text value that holds a fraction fails only in the SQL Server dialect; in the other it
        // goes on to be cut to an integer. A float or a stored decimal with a fraction is accepted
        // in both.
        if (!as_number(v, x, integral, i)
                || (!integral && is_character_data(v) && dialect().mssql)) {
            /* SQL Server reads character data for an integer type as an
             * integer only ('1.5' does not convert). */
            conversion_error();
            return;
        }
        if (!integral) {
            // Cuts toward zero, so 1.9 becomes 1 and -1.9 becomes -1.
            i = static_cast<int64_t>(std::trunc(x));
        }
        int64_t lo = INT32_MIN, hi = INT32_MAX;
        if (col.type == SybType::TinyInt) {
            lo = 0;
            hi = 255;
        } else if (col.type == SybType::SmallInt) {
            lo = -32768;
            hi = 32767;
        } else if (col.type == SybType::BigInt) {
            lo = INT64_MIN;
            hi = INT64_MAX;
        }
        // Handled before the range check, as any nonzero value is 1 and none is out of range. x is
        // tested as well as i because 0.5 has already been cut to i = 0 but must still give 1.
        if (col.type == SybType::Bit) {
            sqlite3_result_int(ctx, i != 0 || x != 0.0 ? 1 : 0);
            return;
        }
        if (i < lo || i > hi) {
            /* SQL Server names the value when an int does not fit a
             * smaller integer type, and only the type otherwise. */
            bool small_int = sqlite3_value_type(v) == SQLITE_INTEGER
                             && i >= INT32_MIN && i <= INT32_MAX;
            std::string to = lower_case(tname.substr(0, tname.find('(')));
            fail_function_with(ctx,
                    small_int ? kMsgOverflowValue : kMsgOverflowType,
                    {to, small_int ? std::to_string(i) : "expression"});
            return;
        }
        sqlite3_result_int64(ctx, i);
        return;
    }
    case SybType::Real:
    case SybType::Float:
        if (!as_number(v, x, integral, i)) {
            conversion_error();
            return;
        }
        if (col.type == SybType::Real) {
            // Passing through float drops the digits that a real cannot hold: 0.1 comes back as
            // about 0.10000000149.
            x = static_cast<float>(x);
        }
        sqlite3_result_double(ctx, x);
        return;
    case SybType::Money:
    case SybType::SmallMoney:
    case SybType::Numeric:
    case SybType::Decimal: {
        DecType t;
        dec_type_of(col, t);
        std::string out, error;
        int rc = convert_decimal(v, t, implicit, true, out, error);
        // This code means the value could not be read as the target type, so it gets the same
        // family-specific wording as the other types. Other nonzero codes, apart from overflow,
        // are reported below with convert_decimal()'s own text.
        if (rc == 249) {
            conversion_error();
            return;
        }
        if (rc == kMsgArithOverflow) {
            Decimal d;
            DecType from;
            int cls = sqlite3_value_type(v);
            std::string source = cls == SQLITE_INTEGER ? "int"
                                 : cls == SQLITE_FLOAT ? "float"
                                                       : "varchar";
            // Corrects the guess made from the storage class: a stored decimal is text, and would
            // be reported as varchar without this.
            if (decode_decimal(v, d, from)) {
                source = from.type == SybType::Money        ? "money"
                         : from.type == SybType::SmallMoney ? "smallmoney"
                                                            : "numeric";
            }
            fail_function_with(ctx, kMsgOverflowType,
                    {lower_case(tname.substr(0, tname.find('('))), source});
            return;
        }
        if (rc != 0) {
            fail_function(ctx, rc, error);
            return;
        }
        sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()),
                SQLITE_TRANSIENT);
        return;
    }
    case SybType::DateTime:
    case SybType::SmallDateTime: {
        DateTime dt;
        if (!as_datetime(v, dt)) {
            conversion_error();
            return;
        }
        if (col.type == SybType::SmallDateTime) {
            // Rounds to the nearest minute, with 30 seconds going up. 23:59:30 is 86370000 ms,
            // which gives (86370000 + 30000) / 60000 = 1440, one more than the last minute of a
            // day, so it becomes 00:00 of the next day.
            int minutes = (dt.ms + 30000) / 60000;
            if (minutes >= 1440) {
                minutes -= 1440;
                dt.days++;
            }
            dt.ms = minutes * 60000;
        }
        std::string s = format_datetime(dt);
        sqlite3_result_text(
                ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    case SybType::Char:
    case SybType::VarChar:
    case SybType::Text: {
        std::string s;
        DateTime dt;
        Decimal d;
        DecType t;
        // The order of these tests matters. A stored decimal must be decoded first or its encoded
        // text would reach the client. Text that reads as a datetime is restyled only when a style
        // was given, so a plain convert to varchar leaves the string alone.
        if (decode_decimal(v, d, t)) {
            s = format_decimal(d);
        } else if (style >= 0 && sqlite3_value_type(v) == SQLITE_TEXT
                   && as_datetime(v, dt)) {
            s = style_datetime(dt, style);
        } else if (sqlite3_value_type(v) == SQLITE_FLOAT) {
            char buf[64];
            // Fifteen significant digits are what a double holds reliably, so 0.1 prints as 0.1
            // and not as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
            s = buf;
        } else {
            s = value_text(v);
        }
        fit_to_column(s, col, SybType::Text, SybType::Char, ' ');
        sqlite3_result_text(
                ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    case SybType::Binary:
    case SybType::VarBinary:
    case SybType::Image: {
        std::string s;
        if (sqlite3_value_type(v) == SQLITE_INTEGER) {
            /* an integer converts to its big-endian bytes */
            int64_t n = sqlite3_value_int64(v);
            // Four bytes when the number fits an int, else eight, the same rule as
            // fn_datalength(). The loop takes the highest byte first, so 258 gives 00 00 01 02.
            int width = n < INT32_MIN || n > INT32_MAX ? 8 : 4;
            for (int k = width - 1; k >= 0; k--) {
                s += static_cast<char>((n >> (8 * k)) & 0xff);
            }
        } else {
            const void *b = sqlite3_value_blob(v);
            s.assign(static_cast<const char *>(b),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
        }
        fit_to_column(s, col, SybType::Image, SybType::Binary, '\0');
        sqlite3_result_blob(
                ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
    case SybType::UniqueIdentifier: {
        std::string s, error;
        bool null = false;
        int rc = convert_moment(v, col, style == kStoredStyle, null, s, error);
        if (rc != 0) {
            fail_function(ctx, rc, error);
            return;
        }
        sqlite3_result_text(
                ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    }
}

// Resolves the type name, then settles the style and the default length before convert_to() does
// the work. It passes implicit = false, so errors speak of an explicit conversion. An unknown type
// name is an error here, whereas fn_implicit() lets the value through.
void
fn_convert(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    std::string tname = value_text(argv[0]);
    Column col;
    if (!parse_type(tname, col)) {
        fail_function(ctx, 2715, "Can't find type '" + tname + "'.");
        return;
    }
    // -1 stands for no style, and a NULL style counts as none. A style of 0 is a real one and
    // makes convert_to() restyle datetime text.
    int style = -1;
    if (argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        style = sqlite3_value_int(argv[2]);
    }
    size_t paren = tname.find('(');
    if (paren == std::string::npos
            && (col.type == SybType::Char || col.type == SybType::VarChar
                    || col.type == SybType::Binary
                    || col.type == SybType::VarBinary)) {
        col.length = 30; /* convert(varchar, x) is varchar(30) */
    }
    convert_to(ctx, col,
            paren == std::string::npos ? tname : tname.substr(0, paren),
            argv[1], style, false);
}

/* The numeric type of a number as written: numeric(p,s) of its digits. */
DecType
own_digits(const Decimal &d)
{
    DecType t;
    std::string digits_only = format_decimal(d);
    int n = 0;
    for (char ch : digits_only) {
        n += std::isdigit(static_cast<unsigned char>(ch)) ? 1 : 0;
    }
    t.type = SybType::Numeric;
    t.scale = d.scale;
    // Precision must exceed scale, so that a place is left before the point. 12.50 at scale 2 has
    // 4 digits and gives numeric(4,2); a value with 2 digits and scale 2 gets precision 3.
    t.precision = n > d.scale ? n : d.scale + 1;
    return t;
}

/* kes_implicit(x, 'type'): SQL Server's implicit conversion of character
 * data beside a number, to the number's type, failing as convert() does
 * (245, 8114, 235 ...); any other value is left as it is. */
void
fn_implicit(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    std::string tname = value_text(argv[1]);
    Column col;
    // Stored money and numeric values are text but not character data, so they pass through
    // unchanged, as do numbers, blobs and NULL. An unknown type name also leaves the value as it
    // is.
    if (!is_character_data(argv[0]) || !parse_type(tname, col)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    if (col.type == SybType::Numeric || col.type == SybType::Decimal) {
        /* to numeric at the digits it has, so that nothing is lost */
        std::string text = value_text(argv[0]);
        // If the text is blank, is not a decimal or needs more than 38 digits, control falls
        // through to convert_to(), which then converts it to the named type or reports the
        // failure.
        size_t b = text.find_first_not_of(" \t");
        size_t e = text.find_last_not_of(" \t");
        Decimal d;
        if (b != std::string::npos
                && parse_decimal(text.substr(b, e - b + 1), d)
                && d.scale <= 38) {
            DecType t = own_digits(d);
            if (t.precision <= 38) {
                std::string out = encode_decimal(d, t);
                sqlite3_result_text(ctx, out.c_str(),
                        static_cast<int>(out.size()), SQLITE_TRANSIENT);
                return;
            }
        }
    }
    convert_to(ctx, col, tname.substr(0, tname.find('(')), argv[0], -1, true);
}

/* kes_datetime(x, small): the stored form of a value written to a datetime
 * (small = 0) or smalldatetime (small = 1) column. */
void
fn_datetime(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    sqlite3_value *v = argv[0];
    // The stored form is 23 characters, `YYYY-MM-DD hh:mm:ss.mmm`, so the milliseconds start at
    // offset 20. The length is tested before the fixed positions are read. The milliseconds pass
    // only if turning them into ticks and back gives the same number; anything else is parsed,
    // rounded and written anew by convert_to().
    if (sqlite3_value_type(v) == SQLITE_TEXT) {
        /* Already in the stored form, on a tick: keep it as it is. */
        int n = sqlite3_value_bytes(v);
        const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
        int ms = n == 23 ? std::atoi(s + 20) : -1;
        if (n == 23 && s[4] == '-' && s[10] == ' ' && s[19] == '.'
                && ms_to_ticks(ms) * 10 / 3 == ms
                && sqlite3_value_int(argv[1]) == 0) {
            sqlite3_result_value(ctx, v);
            return;
        }
    }
    Column col;
    col.type = sqlite3_value_int(argv[1]) != 0 ? SybType::SmallDateTime
                                               : SybType::DateTime;
    // Passes implicit = true, so a value that cannot be stored fails with the wording of an
    // implicit conversion.
    convert_to(ctx, col,
            col.type == SybType::DateTime ? "datetime" : "smalldatetime", v, -1,
            true);
}

/* kes_chain(ops, types, a, b, c, ...): a, b, c ... folded from the left
 * with the operators in ops (+ - * / %, one a step), each step run as
 * kes_plus, kes_sub, kes_mul, kes_div or kes_mod on the same connection,
 * the value so far first converted by kes_implicit to the step's entry of
 * types (entries split by kArgSeparator; empty for none): a long chain,
 * which nested calls would make deeper than SQLite's parser takes. A
 * step's failure is the chain's. */
void
fn_chain(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // The position of an operator in kOps is the index of its statement in kSteps, so the two must
    // stay in the same order. The conversion statement follows the operators, at kConvert.
    static const char kOps[] = "+-*/%";
    static const char *const kSteps[] = {"select kes_plus(?1, ?2)",
            "select kes_sub(?1, ?2)", "select kes_mul(?1, ?2)",
            "select kes_div(?1, ?2)", "select kes_mod(?1, ?2)",
            "select kes_implicit(?1, ?2)"};
    constexpr int kConvert = 5;
    std::string ops = value_text(argv[0]);
    // Starts with one entry because n separators split the text into n + 1 entries; an empty text
    // is therefore one empty entry, which suits a chain of one step.
    std::vector<std::string> types(1);
    for (char c : value_text(argv[1])) {
        if (c == kArgSeparator) {
            types.emplace_back();
        } else {
            types.back() += c;
        }
    }
    // The operands start at argv[2], and one more operand than operators is needed, hence argc -
    // 3. With ops '+*' and operands 2, 3, 4 there are 5 - 3 = 2 steps, giving (2 + 3) * 4 = 20:
    // there is no precedence, only left to right.
    if (ops.size() != size_t(argc - 3) || types.size() != ops.size()
            || ops.find_first_not_of(kOps) != std::string::npos) {
        sqlite3_result_error(
                ctx, "kes_chain: operators and operands differ", -1);
        return;
    }
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    /* The step statements, kept with the call's constant first argument
     * for the rows that follow. */
    struct Steps {
        // Starts out all null so that the destructor can run after a failed prepare part way
        // through; finalizing a null statement does nothing. The size and the loop bound in
        // `prepared` must match the number of entries in kSteps.
        sqlite3_stmt *s[6] = {};
        ~Steps()
        {
            for (sqlite3_stmt *st : s) {
                sqlite3_finalize(st);
            }
        }
    };
    auto prepared = [db](std::unique_ptr<Steps> &out) {
        out = std::make_unique<Steps>();
        for (int k = 0; k < 6; k++) {
            if (sqlite3_prepare_v2(db, kSteps[k], -1, &out->s[k], nullptr)
                    != SQLITE_OK) {
                return false;
            }
        }
        return true;
    };
    // SQLite keeps this data between rows only while argument 0 is constant, so a chain over many
    // rows normally prepares its six statements once.
    auto *steps = static_cast<Steps *>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<Steps> own;
    if (steps == nullptr) {
        if (!prepared(own)) {
            sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
            return;
        }
        // release() hands ownership to SQLite, which calls the deleter when it drops the data. The
        // pointer is then read back and not remembered, because SQLite may already have deleted it
        // during this call.
        sqlite3_set_auxdata(ctx, 0, own.release(),
                [](void *p) { delete static_cast<Steps *>(p); });
        steps = static_cast<Steps *>(sqlite3_get_auxdata(ctx, 0));
        /* SQLite may drop it at once: then this call keeps its own. */
        if (steps == nullptr) {
            if (!prepared(own)) {
                sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
                return;
            }
            // These statements belong to `own` and are finalized when the call returns, so every
            // row pays for preparing them again.
            steps = own.get();
        }
    }
    // Holds the value so far and frees it on every way out, including the early returns after a
    // failed step.
    struct Value {
        sqlite3_value *v = nullptr;
        ~Value() { sqlite3_value_free(v); }
    } acc;
    /* acc = statement k of acc and `b` (or the text `type`); false, with
     * the chain failed, when it fails. */
    auto run = [&](int k, sqlite3_value *b, const std::string &type) {
        sqlite3_stmt *st = steps->s[k];
        sqlite3_bind_value(st, 1, acc.v);
        if (b != nullptr) {
            sqlite3_bind_value(st, 2, b);
        } else {
            sqlite3_bind_text(st, 2, type.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(st) != SQLITE_ROW) {
            // The message is copied before the reset, since later calls on the connection may
            // replace the text that sqlite3_errmsg() points to.
            std::string m = sqlite3_errmsg(db);
            sqlite3_reset(st);
            sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
            return false;
        }
        // The column's value is valid only until the statement is reset, so it is duplicated
        // first. The reset also leaves the statement ready for the next step or row that uses it.
        sqlite3_value *next = sqlite3_value_dup(sqlite3_column_value(st, 0));
        sqlite3_reset(st);
        sqlite3_value_free(acc.v);
        acc.v = next;
        if (next == nullptr) {
            sqlite3_result_error_nomem(ctx);
            return false;
        }
        return true;
    };
    // A private copy, because acc frees what it holds while argv stays the property of SQLite.
    acc.v = sqlite3_value_dup(argv[2]);
    if (acc.v == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    for (size_t i = 0; i < ops.size(); i++) {
        // The conversion comes before the operator and touches only the left side; the operand
        // argv[i + 3] is passed on as it is.
        if (!types[i].empty() && !run(kConvert, nullptr, types[i])) {
            return;
        }
        int k = int(std::strchr(kOps, ops[i]) - kOps);
        if (!run(k, argv[i + 3], "")) {
            return;
        }
    }
    sqlite3_result_value(ctx, acc.v);
}

/* kes_plus(a, b): `+` as the real server reads it. Two strings (or
 * binaries) are joined; a string beside a number is read as a number, or
 * as a datetime to which the number adds days; numbers add. */
void
fn_plus(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    sqlite3_value *a = argv[0], *b = argv[1];
    int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Must come before the string tests: stored decimals are text, and two of them would otherwise
    // be joined as strings. A true return means the result is already settled.
    if (decimal_plus(ctx, a, b)) {
        return;
    }
    bool sa = ta == SQLITE_TEXT || ta == SQLITE_BLOB;
    bool sb = tb == SQLITE_TEXT || tb == SQLITE_BLOB;
    if (sa && sb) {
        std::string r;
        // Only two blobs give a blob. A blob beside text is joined as text.
        if (ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
            r.assign(static_cast<const char *>(sqlite3_value_blob(a)),
                    static_cast<size_t>(sqlite3_value_bytes(a)));
            r.append(static_cast<const char *>(sqlite3_value_blob(b)),
                    static_cast<size_t>(sqlite3_value_bytes(b)));
            sqlite3_result_blob(ctx, r.data(), static_cast<int>(r.size()),
                    SQLITE_TRANSIENT);
            return;
        }
        r = value_text(a) + value_text(b);
        sqlite3_result_text(
                ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
        return;
    }
    double x = 0, y = 0;
    bool ix = false, iy = false;
    int64_t i = 0, j = 0;
    if (sa || sb) {
        // Exactly one side is a string here, so the order of the operands does not matter: text
        // plus number and number plus text give the same result.
        sqlite3_value *str = sa ? a : b;
        sqlite3_value *num = sa ? b : a;
        {
            DateTime dt;
            if (ta == SQLITE_TEXT || tb == SQLITE_TEXT) {
                if (parse_datetime(value_text(str), dt)) {
                    // The fraction of the number is added to the time of day and any full day is
                    // carried. 18:00 plus 0.5 gives 64800000 + 43200000 = 108000000 ms, which is
                    // one day and 21600000 ms, or 06:00 the next day. Rounding down keeps the
                    // milliseconds from going negative when the number is negative.
                    double days = sqlite3_value_double(num);
                    double whole = std::floor(days);
                    int64_t ms = dt.ms
                                 + static_cast<int64_t>(std::llround(
                                         (days - whole) * 86400000.0));
                    dt.days += static_cast<int32_t>(whole)
                               + static_cast<int32_t>(ms / 86400000);
                    dt.ms = static_cast<int32_t>(ms % 86400000);
                    std::string r = format_datetime(dt);
                    sqlite3_result_text(ctx, r.c_str(),
                            static_cast<int>(r.size()), SQLITE_TRANSIENT);
                    return;
                }
            }
            /* A character value is never read as a number unasked. */
            fail_function(ctx, 257,
                    implicit_conversion_text(
                            sqlite3_value_type(str) == SQLITE_BLOB ? "VARBINARY"
                                                                   : "VARCHAR",
                            sqlite3_value_type(num) == SQLITE_INTEGER
                                    ? "INT"
                                    : "FLOAT"));
            return;
        }
    }
    // Both values are integers or floats by now, so as_number() cannot fail and its return value
    // is not tested.
    as_number(a, x, ix, i);
    as_number(b, y, iy, j);
    if (ix && iy) {
        int64_t r;
        // Two integers stay an integer while the sum fits 64 bits. On overflow control falls to
        // the double sum below, which is approximate but does not wrap round.
        if (!__builtin_add_overflow(i, j, &r)) {
            sqlite3_result_int64(ctx, r);
            return;
        }
    }
    sqlite3_result_double(ctx, x + y);
}

/* kes_param('text'): a client's character parameter, read as the integer
 * or exact number it holds, or kept as text. */
void
fn_param(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    sqlite3_value *v = argv[0];
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, v);
        return;
    }
    std::string s = value_text(v);
    // Only a strict form counts as a number: digits, at most one point, and a sign in first place.
    // '12' becomes an integer and '12.50' an exact numeric, while '1e5', ' 12' and an empty string
    // stay text.
    bool digits = !s.empty();
    bool point = false;
    for (size_t k = 0; k < s.size() && digits; k++) {
        char c = s[k];
        if (c == '.' && !point) {
            point = true;
        } else if (!(std::isdigit(static_cast<unsigned char>(c))
                           || (k == 0 && (c == '-' || c == '+')))) {
            digits = false;
        }
    }
    Decimal d;
    if (!digits || !parse_decimal(s, d)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    char *end = nullptr;
    errno = 0;
    long long i = std::strtoll(s.c_str(), &end, 10);
    // A value with a point, or with more digits than 64 bits hold, skips this and is encoded as a
    // decimal below, so its digits are not lost to a double.
    if (!point && errno == 0 && *end == '\0') {
        sqlite3_result_int64(ctx, i);
        return;
    }
    DecType t = own_digits(d);
    std::string out = encode_decimal(d, t);
    sqlite3_result_text(
            ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

/* object_id('name'): the id of a table, view or procedure, or NULL. */
void
fn_object_id(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string full = value_text(argv[0]);
    // A name with '#' is looked up in sqlite_master and answers with its rowid, while other names
    // answer with the id from sysobjects. $schema is not a schema name to SQLite, so
    // answer_lookup() has to replace it before the query can run.
    answer_lookup(ctx, full,
            full.find('#') != std::string::npos /* tempdb..#t, #t */
                    ? "SELECT rowid FROM $schema.sqlite_master WHERE name = ?1 "
                      "AND type IN ('table', 'view')"
                    : "SELECT id FROM $schema.sysobjects WHERE name = ?1",
            nullptr, 0);
}

} // namespace

// Called on an open connection, before SQL that uses these functions is run. SQLite stores the
// session pointer and not a copy, and no destructor is given, so the Session must stay alive for
// as long as the functions can be called.
void
register_functions(sqlite3 *db, Session *session)
{
    struct Fn {
        const char *name;
        int nargs;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
        // Set only where the same arguments give the same result within a statement, which lets
        // SQLite evaluate a constant call once. The clock, the session's names and object_id()
        // depend on outside state and must stay false.
        bool deterministic;
    };
    static const Fn fns[] = {{"getdate", 0, fn_getdate, false},
            {"db_name", 0, fn_db_name, false},
            {"user_name", 0, fn_user_name, false},
            {"user_name", 1, fn_user_name, false},
            {"suser_name", 0, fn_suser_name, false},
            {"datalength", 1, fn_datalength, true},
            {"kes_right", 2, fn_right, true}, {"kes_left", 2, fn_left, true},
            {"kes_convert", 2, fn_convert, true},
            {"kes_convert", 3, fn_convert, true},
            {"kes_datetime", 2, fn_datetime, true},
            {"kes_implicit", 2, fn_implicit, true},
            {"object_id", 1, fn_object_id, false},
            {"kes_plus", 2, fn_plus, true}, {"kes_chain", -1, fn_chain, true},
            {"kes_param", 1, fn_param, true}};
    Column probe;
    for (const Fn &f : fns) {
        sqlite3_create_function_v2(db, f.name, f.nargs,
                SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0),
                session, f.fn, nullptr, nullptr, nullptr);
    }
    // Tells the dialect by whether parse_type() knows datetime2, so these three functions exist
    // only where the types they return do.
    if (parse_type("datetime2", probe)) {
        /* The SQL Server family's. */
        static int offset = 1;
        sqlite3_create_function_v2(db, "sysdatetime", 0, SQLITE_UTF8, nullptr,
                fn_sysdatetime, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db, "sysdatetimeoffset", 0, SQLITE_UTF8,
                &offset, fn_sysdatetime, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db, "newid", 0, SQLITE_UTF8, nullptr,
                fn_newid, nullptr, nullptr, nullptr);
    }
    // kes_sub, kes_mul, kes_div and kes_mod, which fn_chain() runs, are not in the table above.
    // They are looked up by name when a chain prepares its steps, so they must be on the
    // connection by then, but the order of these calls does not matter to it.
    register_text_functions(db);
    register_decimal_functions(db);
    register_charset_functions(db);
    register_system_functions(db, session);
    register_error_functions(db, session);
}

} // namespace standin
