/*
 * moments.cpp --
 *
 *	The SQL Server family's date and time types and uniqueidentifier
 *	(see moments.h).
 */

#include "sql/moments.h"

#include "sql/catalog.h"
#include "sql/errors.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace standin {

namespace {

/* Days from 0001-01-01 to 1900-01-01. */
constexpr int64_t kDaysTo1900 = 693595;
// Times of day are counted in 100 ns units, the finest step that scale 7 can show. A whole day is
// 864,000,000,000 units, which needs 64 bits.
constexpr int64_t kUnitsPerSecond = 10000000; /* 100 ns */
constexpr int64_t kUnitsPerDay = 86400 * kUnitsPerSecond;

// Indexed by a scale from 0 to 7, or by 7 - scale for the number of 100 ns units in one step of
// that scale: scale 3 gives 10^4, one millisecond.
const int64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

/* A moment as written: any of its parts may be missing. */
struct Moment {
    bool has_date = false;
    bool has_offset = false;
    // These defaults stand in for a missing date: '10:30' alone is 10:30 on 1900-01-01. In the
    // same way a date alone means midnight.
    int y = 1900, m = 1, d = 1;
    int64_t units = 0; /* time of day in 100 ns */
    int offset = 0;    /* minutes east of UTC */
};

// Clamps the scale to 0..7 so that it can index kPow10; a negative scale counts as 0.
int
scale_of(const Column &col)
{
    return col.scale < 0 ? 0 : (col.scale > 7 ? 7 : col.scale);
}

// Compares three letters in any case and then skips the letters that follow, so Sep, Sept and
// September all give 9. Returns 0 and leaves p alone when no month matches.
int
month_named(const char *&p)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may",
            "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; i++) {
        if (strncasecmp(p, names[i], 3) == 0) {
            while (std::isalpha(static_cast<unsigned char>(*p))) {
                p++;
            }
            return i + 1;
        }
    }
    return 0;
}

// Returns how many digits were read, not their value, because callers tell layouts apart by the
// count. It stops at the terminating NUL, and the limits passed here, 8 at most, keep the value
// within int.
int
digits(const char *&p, int max, int &value)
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
blanks(const char *&p)
{
    while (*p == ' ' || *p == '\t') {
        p++;
    }
}

// 2000 is a leap year, 1900 is not.
bool
leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month is checked before it indexes mdays. 29 February passes only in a leap year.
bool
valid(int y, int m, int d)
{
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) {
        return false;
    }
    return d <= mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

/* The date part: yyyy-mm-dd (or / .), yyyymmdd, mm/dd/yyyy (or - .,
 * the us_english dateformat mdy), Mon dd[,] yyyy, dd Mon yyyy. */
bool
read_date(const char *&p, Moment &mo)
{
    const char *start = p;
    int a = 0;
    if (std::isalpha(static_cast<unsigned char>(*p))) {
        mo.m = month_named(p);
        blanks(p);
        if (mo.m == 0 || digits(p, 2, mo.d) == 0) {
            return false;
        }
        if (*p == ',') {
            p++;
        }
        blanks(p);
        if (digits(p, 4, mo.y) != 4) {
            return false;
        }
        mo.has_date = true;
        return true;
    }
    // The number of leading digits picks the layout: 8 for yyyymmdd, 4 for year first, 1 or 2 for
    // month first or for a day before a month name.
    int na = digits(p, 8, a);
    if (na == 8) {
        // 20240229 splits into 2024, 2 and 29.
        mo.y = a / 10000;
        mo.m = a / 100 % 100;
        mo.d = a % 100;
    } else if (na == 4 && (*p == '-' || *p == '/' || *p == '.')) {
        // The second separator must equal the first, so 2024-02/29 is refused.
        char sep = *p++;
        mo.y = a;
        if (digits(p, 2, mo.m) == 0 || *p != sep) {
            return false;
        }
        p++;
        if (digits(p, 2, mo.d) == 0) {
            return false;
        }
    } else if (na >= 1 && na <= 2 && (*p == '-' || *p == '/' || *p == '.')) {
        char sep = *p++;
        // Month first: 02/03/2024 is 3 February.
        mo.m = a;
        if (digits(p, 2, mo.d) == 0 || *p != sep) {
            return false;
        }
        p++;
        int ny = digits(p, 4, mo.y);
        if (ny == 2) {
            // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
            mo.y += mo.y < 50 ? 2000 : 1900;
        } else if (ny != 4) {
            return false;
        }
    } else if (na >= 1 && na <= 2 && *p == ' ') {
        /* dd Mon yyyy */
        mo.d = a;
        blanks(p);
        mo.m = month_named(p);
        blanks(p);
        if (mo.m == 0 || digits(p, 4, mo.y) != 4) {
            p = start;
            return false;
        }
    } else {
        // Puts p back so that parse_moment can try the same characters as a time. '10:30' comes
        // here, since a colon is not a date separator.
        p = start;
        return false;
    }
    mo.has_date = true;
    return true;
}

/* hh:mm[:ss[.fffffff]] [AM|PM], or hh AM. */
bool
read_time(const char *&p, Moment &mo)
{
    int h = 0, mi = 0, s = 0;
    int64_t frac = 0;
    if (digits(p, 2, h) == 0) {
        return false;
    }
    // Remembered because a bare hour counts as a time only when AM or PM follows.
    bool colon = *p == ':';
    if (colon) {
        p++;
        if (digits(p, 2, mi) == 0) {
            return false;
        }
        if (*p == ':') {
            p++;
            if (digits(p, 2, s) == 0) {
                return false;
            }
            if (*p == '.') {
                p++;
                int n = 0;
                while (std::isdigit(static_cast<unsigned char>(*p))) {
                    if (++n > 7) {
                        return false; /* more digits than time(7) holds */
                    }
                    frac = frac * 10 + (*p - '0');
                    p++;
                }
                // Scales the digits read up to 100 ns units: for .5, n is 1 and 5 becomes
                // 5,000,000, half a second.
                frac *= kPow10[7 - n];
            }
        }
    }
    blanks(p);
    if (strncasecmp(p, "am", 2) == 0 || strncasecmp(p, "pm", 2) == 0) {
        bool pm = std::tolower(static_cast<unsigned char>(*p)) == 'p';
        // A 12-hour clock has no hour 0 or 13, so 13:00 PM is refused.
        if (h < 1 || h > 12) {
            return false;
        }
        // The remainder turns 12 into 0 before PM adds 12: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
        h = h % 12 + (pm ? 12 : 0);
        p += 2;
    } else if (!colon) {
        return false;
    }
    if (h > 23 || mi > 59 || s > 59) {
        return false;
    }
    // 13:45:30.5 is 49,530 seconds, giving 495,305,000,000 units. The seconds fit in int, and the
    // 64-bit constant widens the product.
    mo.units = ((h * 60 + mi) * 60 + s) * kUnitsPerSecond + frac;
    return true;
}

/* +hh:mm, -hh:mm or Z. */
bool
read_offset(const char *&p, Moment &mo)
{
    if (*p == 'Z' || *p == 'z') {
        p++;
        mo.has_offset = true;
        return true;
    }
    if (*p != '+' && *p != '-') {
        return false;
    }
    int sign = *p++ == '-' ? -1 : 1;
    int h = 0, mi = 0;
    if (digits(p, 2, h) != 2 || *p != ':') {
        return false;
    }
    p++;
    // Both parts need two digits, and 840 minutes caps the total at 14 hours: +14:00 passes,
    // +14:30 does not. The sign is applied afterwards, so -05:30 is stored as -330.
    if (digits(p, 2, mi) != 2 || h > 14 || mi > 59 || h * 60 + mi > 840) {
        return false;
    }
    mo.offset = sign * (h * 60 + mi);
    mo.has_offset = true;
    return true;
}

// Reads an optional date, an optional time and an optional offset in that order, and needs at
// least one of the first two. Parts the text omits keep the values mo came in with.
bool
parse_moment(const std::string &text, Moment &mo)
{
    const char *p = text.c_str();
    blanks(p);
    bool date = read_date(p, mo);
    if (date) {
        // The T between date and time is optional; blanks do as well.
        if (*p == 'T' || *p == 't') {
            p++;
        }
        blanks(p);
    }
    bool time = false;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        time = read_time(p, mo);
        if (!time) {
            return false;
        }
        blanks(p);
    }
    if (!date && !time) {
        return false;
    }
    // Anything still left at this point has to be an offset.
    if (*p != '\0' && !read_offset(p, mo)) {
        return false;
    }
    blanks(p);
    // The readers only split digits into fields, so 2024-02-30 gets this far and valid() refuses
    // it. Trailing text is refused too.
    return *p == '\0' && valid(mo.y, mo.m, mo.d);
}

/* Days since 0001-01-01. */
int64_t
day_number(const Moment &mo)
{
    return int64_t(days_from_civil(mo.y, mo.m, mo.d)) + kDaysTo1900;
}

// Here units are steps of the given scale, not 100 ns. At scale 3, 49,530,500 prints as
// 13:45:30.500.
void
put_time(std::string &out, int64_t units, int scale)
{
    int64_t sec = units / kPow10[scale];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(sec / 3600),
            int(sec / 60 % 60), int(sec % 60));
    out += buf;
    if (scale > 0) {
        // The width pads the fraction with leading zeros: 5 at scale 3 is .005, not .5.
        std::snprintf(buf, sizeof buf, ".%0*lld", scale,
                static_cast<long long>(units % kPow10[scale]));
        out += buf;
    }
}

// Takes a day counted from 0001-01-01, as day_number() returns it, and shifts it back to the 1900
// base that civil_from_days uses.
void
put_date(std::string &out, int64_t day)
{
    int y, m, d;
    civil_from_days(int32_t(day - kDaysTo1900), y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    out += buf;
}

/* The stored text of `mo` as a value of `col`; false when rounding to
 * the scale leaves the range of datetime2. */
bool
moment_text(const Moment &mo, const Column &col, std::string &out)
{
    int scale = scale_of(col);
    int64_t unit = kPow10[7 - scale];
    int64_t day = day_number(mo);
    /* Rounded half up to the scale, as the real server rounds. */
    int64_t units = (mo.units + unit / 2) / unit;
    int64_t per_day = kUnitsPerDay / unit;
    // Rounding can reach midnight: 23:59:59.9996 at scale 3 becomes 86,400,000 steps, a full day,
    // so the time turns to 00:00:00.000 and the day moves on. A time column prints no day and
    // simply wraps.
    if (units >= per_day) {
        units -= per_day;
        day++;
    }
    out.clear();
    switch (col.type) {
    case SybType::Date:
        put_date(out, day);
        break;
    case SybType::Time:
        put_time(out, units, scale);
        break;
    default:
        if (day > 3652058) { /* past 9999-12-31 */
            return false;
        }
        put_date(out, day);
        out += ' ';
        put_time(out, units, scale);
        if (col.type == SybType::DateTimeOffset) {
            char buf[16];
            // The sign is printed separately because dividing a negative offset would leave a
            // minus on both parts. -90 prints as -01:30.
            int off = mo.offset < 0 ? -mo.offset : mo.offset;
            std::snprintf(buf, sizeof buf, " %c%02d:%02d",
                    mo.offset < 0 ? '-' : '+', off / 60, off % 60);
            out += buf;
        }
        break;
    }
    return true;
}

// Gives 0 to 15, or -1 for any other character. parse_guid() uses it as a test and read_moment()
// for the value.
int
hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, in braces or not, either case;
 * the real server ignores what follows 36 digits and dashes. */
bool
parse_guid(const std::string &s, std::string &out)
{
    size_t at = s.size() > 0 && s[0] == '{' ? 1 : 0;
    // Makes sure that all 36 positions read below exist.
    if (s.size() < at + 36) {
        return false;
    }
    out.clear();
    for (size_t k = 0; k < 36; k++) {
        char c = s[at + k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-') {
                return false;
            }
            out += '-';
            continue;
        }
        if (hex_digit(c) < 0) {
            return false;
        }
        // The result is upper case whatever the input was, so equal identifiers get equal text.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // With an opening brace the 36 characters fill indexes 1 to 36, so the closing one must be at
    // 37.
    if (at == 1 && (s.size() < 38 || s[37] != '}')) {
        return false;
    }
    return true;
}

// Names the SQLite storage class for the text of message 529; text falls under the default.
const char *
storage_type_name(int cls)
{
    switch (cls) {
    case SQLITE_INTEGER:
        return "int";
    case SQLITE_FLOAT:
        return "float";
    case SQLITE_BLOB:
        return "varbinary";
    default:
        return "varchar";
    }
}

} // namespace

bool
is_moment_type(SybType t)
{
    return t == SybType::Date || t == SybType::Time || t == SybType::DateTime2
           || t == SybType::DateTimeOffset;
}

bool
is_sqlserver_only_type(SybType t)
{
    return is_moment_type(t) || t == SybType::UniqueIdentifier;
}

int
moment_length(const Column &col)
{
    int s = scale_of(col);
    // The byte count is the smallest that holds a day of steps: 8,640,000 at scale 2 fits 3 bytes,
    // 864,000,000 at scale 4 fits 4, and 864,000,000,000 at scale 7 needs 5. A datetime2 adds 3
    // bytes for the date and a datetimeoffset 2 more for the offset, so at scale 7 they take 8 and
    // 10.
    int time = s <= 2 ? 3 : (s <= 4 ? 4 : 5);
    switch (col.type) {
    case SybType::Date:
        return 3;
    case SybType::Time:
        return time;
    case SybType::DateTime2:
        return time + 3;
    case SybType::DateTimeOffset:
        return time + 5;
    default:
        return 16;
    }
}

// Turns an SQLite value into the canonical text of the column's type. Returns 0 on success,
// otherwise a message number with its text in error. For NULL it returns 0 with null set and
// leaves out alone, so callers must look at null before using out.
int
convert_moment(sqlite3_value *v, const Column &col, bool stored, bool &null,
        std::string &out, std::string &error)
{
    int cls = sqlite3_value_type(v);
    null = cls == SQLITE_NULL;
    if (null) {
        return 0;
    }
    std::string tname = type_name(col);
    if (col.type == SybType::UniqueIdentifier && cls == SQLITE_BLOB
            && sqlite3_value_bytes(v) == 16) {
        /* binary(16) in the wire's order: the first three groups are
         * little-endian. */
        const auto *b =
                static_cast<const unsigned char *>(sqlite3_value_blob(v));
        // Lists which byte to print next. A blob starting 33 22 11 00 55 44 77 66 prints as
        // 00112233-4455-6677.
        static const int order[16] = {
                3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        char buf[40];
        char *w = buf;
        for (int k = 0; k < 16; k++) {
            if (k == 4 || k == 6 || k == 8 || k == 10) {
                *w++ = '-';
            }
            // Each call writes two digits and a NUL, which the next write replaces. The last NUL
            // lands at index 36, inside the buffer.
            std::snprintf(w, 3, "%02X", b[order[k]]);
            w += 2;
        }
        out.assign(buf, 36);
        return 0;
    }
    if (cls == SQLITE_INTEGER && stored) {
        /* A column's numeric affinity made a number of '20240229'. */
        cls = SQLITE_TEXT;
    }
    if (cls != SQLITE_TEXT) {
        error = std::string("Explicit conversion from data type ")
                + storage_type_name(cls) + " to " + tname + " is not allowed.";
        return 529;
    }
    // For an integer let through above, SQLite renders the decimal digits, so 20240229 is parsed
    // as yyyymmdd.
    std::string text(reinterpret_cast<const char *>(sqlite3_value_text(v)),
            static_cast<size_t>(sqlite3_value_bytes(v)));
    if (col.type == SybType::UniqueIdentifier) {
        if (!parse_guid(text, out)) {
            error = "Conversion failed when converting from a character "
                    "string to uniqueidentifier.";
            return 8169;
        }
        return 0;
    }
    Moment mo;
    // Unreadable text and a value that rounds past the last day share one message.
    if (!parse_moment(text, mo) || !moment_text(mo, col, out)) {
        error = "Conversion failed when converting date and/or time from "
                "character string.";
        return kMsgConvertDate; /* 241 */
    }
    return 0;
}

// Splits stored text into the numeric fields of a Value. Date or time text that can't be parsed
// stays in bytes as it is, with the numbers left at 0.
void
read_moment(const char *text, size_t n, const Column &col, Value &out)
{
    out.bytes.assign(text, n);
    out.days = 0;
    out.i = 0;
    out.ticks = 0;
    if (col.type == SybType::UniqueIdentifier) {
        std::string canon;
        std::string raw(16, '\0');
        if (parse_guid(out.bytes, canon)) {
            size_t k = 0;
            // Consumes two digits per pass, one here and one through the loop's own step. The
            // bytes come out in the order of the text, without the swapped groups convert_moment()
            // expects in a blob. Text that doesn't parse gives 16 zero bytes.
            for (size_t at = 0; at < canon.size() && k < 16; at++) {
                if (canon[at] == '-') {
                    continue;
                }
                raw[k++] = static_cast<char>(
                        hex_digit(canon[at]) * 16 + hex_digit(canon[at + 1]));
                at++;
            }
        }
        out.bytes = raw;
        return;
    }
    Moment mo;
    std::string canon;
    if (!parse_moment(out.bytes, mo) || !moment_text(mo, col, canon)) {
        return;
    }
    /* Read back from the text at the column's scale, so that the wire
     * has exactly what the text shows. */
    parse_moment(canon, mo);
    int scale = scale_of(col);
    out.bytes = canon;
    out.days = col.type == SybType::Time ? 0 : int32_t(day_number(mo));
    // The time is stored in steps of the column's scale: 13:45:30.5 in a time(3) is 49,530,500.
    out.i = mo.units / kPow10[7 - scale];
    // For these types ticks carries the offset in minutes east of UTC.
    out.ticks = mo.offset;
}

// Takes the local wall clock together with its UTC offset, so the two describe the same instant in
// a datetimeoffset. moment_text() rounds the result to the column's scale.
std::string
moment_now(const Column &col)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    Moment mo;
    mo.has_date = true;
    mo.y = tm.tm_year + 1900;
    mo.m = tm.tm_mon + 1;
    mo.d = tm.tm_mday;
    // A microsecond is ten 100 ns units.
    mo.units =
            ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * kUnitsPerSecond
            + int64_t(tv.tv_usec) * 10;
    mo.offset = int(tm.tm_gmtoff / 60);
    mo.has_offset = true;
    std::string out;
    moment_text(mo, col, out);
    return out;
}

std::string
new_guid()
{
    // One generator per thread, seeded on that thread's first call, so threads share no state and
    // need no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t hi = gen(), lo = gen();
    /* Version 4, variant 10. */
    hi = (hi & ~uint64_t(0xF000)) | 0x4000;
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, A or B.
    lo = (lo & ~(uint64_t(3) << 62)) | (uint64_t(2) << 62);
    char buf[40];
    // hi supplies the first three groups and lo the last two, as its top 16 and low 48 bits. The
    // digits are upper case, matching what parse_guid() produces.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX",
            unsigned(hi >> 32), unsigned(hi >> 16) & 0xFFFF,
            unsigned(hi) & 0xFFFF, unsigned(lo >> 48),
            static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

} // namespace standin
