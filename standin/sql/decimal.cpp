/*
 * decimal.cpp --
 *
 *	Exact money and numeric values and the SQL functions over them (see
 *	decimal.h).
 *
 *	The text form: "\x01", a sign ('1' negative, '2' zero, '3' positive),
 *	for a non-zero value its decimal exponent E (the value is 0.d1d2... *
 *	10^E) as two digits, E + 50 (99 less that for a negative), the digits
 *	without trailing zeros (each d as '9' - d for a negative), an end mark
 *	that sorts below every digit ('!') or, for a negative, above ('~'),
 *	and then the type: '#', 'M' money, 'S' smallmoney, 'N' numeric or 'D'
 *	decimal, precision and scale as two digits each. Two values compare as
 *	bytes as they compare as numbers; equal values of one type are equal
 *	texts.
 */

#include "sql/decimal.h"

#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/errors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace standin {

namespace {

using u128 = unsigned __int128;

// Gives SQL exact decimal arithmetic on values that SQLite itself has no type for. An argument is
// read by operand() into an Operand, either a native integer or float or a decoded Decimal with
// its type; compute() or compare_values() works on operands, and an exact result goes back to text
// through result_decimal(). A magnitude is an integer below 10^38 beside a decimal scale, and
// 256-bit integers hold products and dividends until they are brought back to that range. Sum and
// average keep state across calls, in a heap SumState that the final call frees. Failures leave as
// a message number and text through fail_function().
constexpr int kMaxDigits = 38;

// 10^n by repeated multiplication, 1 for n = 0. n has to stay at 38 or less: 2^128 is about 3.4 *
// 10^38, so 10^39 would wrap round unnoticed.
u128
pow10(int n)
{
    u128 r = 1;
    for (int i = 0; i < n; i++) {
        r *= 10;
    }
    return r;
}

// 10^38 is also below 2^127, so a magnitude can be doubled in a u128 for the rounding tests and
// can serve as the divisor of div256.
const u128 kLimit = pow10(kMaxDigits); /* every magnitude is below this */

/* A 256-bit unsigned integer, for products and the dividends of divisions
 * before they are scaled back. */
struct U256 {
    // The value is hi * 2^128 + lo.
    u128 hi = 0, lo = 0;
};

// Long multiplication on 64-bit halves: the four partial products are added at their places 2^0,
// 2^64 and 2^128. The product of two 128-bit numbers is below 2^256, so there is no overflow to
// report.
U256
mul128(u128 a, u128 b)
{
    uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
    uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0,
         p11 = u128(a1) * b1;
    // A sum of three 64-bit numbers needs at most 66 bits; what lies above bit 63 is the carry
    // that r.hi takes in.
    u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    U256 r;
    r.lo = (mid << 64) | uint64_t(p00);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

/* x * m, false when it does not fit 256 bits. */
bool
mul256(U256 &x, u128 m)
{
    U256 lo = mul128(x.lo, m);
    U256 hi = mul128(x.hi, m);
    // x.hi * m stands 2^128 higher than x.lo * m, so its own upper half would lie past bit 255 and
    // has to be zero.
    if (hi.hi != 0) {
        return false;
    }
    u128 top = lo.hi + hi.lo;
    // Unsigned addition wraps, and a sum smaller than one of its terms shows that a carry was
    // lost.
    if (top < lo.hi) {
        return false;
    }
    // x is written after both checks, so a failed call leaves it as it was.
    x.lo = lo.lo;
    x.hi = top;
    return true;
}

/* x / d (d below 2^127), bit by bit; the remainder in `rem`. */
U256
div256(U256 x, u128 d, u128 &rem)
{
    U256 q;
    // Long division in base 2: the remainder takes in one bit of x at a time from the top, and
    // where it reaches d the quotient gets a 1 at that place. As r stays below d and d below
    // 2^127, the shift cannot push a bit out.
    u128 r = 0;
    for (int i = 255; i >= 0; i--) {
        u128 bit = i >= 128 ? (x.hi >> (i - 128)) & 1 : (x.lo >> i) & 1;
        r = (r << 1) | bit;
        if (r >= d) {
            r -= d;
            if (i >= 128) {
                q.hi |= u128(1) << (i - 128);
            } else {
                q.lo |= u128(1) << i;
            }
        }
    }
    rem = r;
    return q;
}

int
cmp256(const U256 &a, const U256 &b)
{
    if (a.hi != b.hi) {
        return a.hi < b.hi ? -1 : 1;
    }
    return a.lo < b.lo ? -1 : a.lo > b.lo;
}

std::string
digits_of(u128 v)
{
    // The loop below yields no digit for zero, so zero is answered before it.
    if (v == 0) {
        return "0";
    }
    char buf[48];
    int n = 0;
    while (v != 0) {
        buf[n++] = char('0' + int(v % 10));
        v /= 10;
    }
    std::string s;
    while (n > 0) {
        s += buf[--n];
    }
    return s;
}

// Gives 0 for zero, where digits_of gives one digit; type_of_literal makes up for it with its
// scale + 1 rule.
int
digit_count(u128 v)
{
    int n = 0;
    while (v != 0) {
        v /= 10;
        n++;
    }
    return n;
}

/* A 256-bit magnitude at `from` digits of scale, scaled down to `to`
 * (truncated, or rounded half away from zero); false unless the result
 * fits 38 digits. */
bool
narrow(U256 x, int from, int to, bool round, u128 &out)
{
    // Scaling up loses nothing, and 256 bits leave room to find out afterwards whether the result
    // has more than 38 digits.
    if (to > from) {
        if (!mul256(x, pow10(to - from))) {
            return false;
        }
    } else if (to < from) {
        int drop = from - to;
        u128 rem = 0;
        bool half = false;
        while (drop > 0) {
            // The places go in steps of up to 19 because there can be more than pow10 takes: two
            // numeric(38,38) values multiply to scale 76 and their result type keeps 37, so 39
            // places are dropped.
            int step = drop > 19 ? 19 : drop;
            u128 d = pow10(step);
            x = div256(x, d, rem);
            // Dropping 2 places of 1250 leaves 12 with rem 50, and 50 * 2 >= 100 sets half, so
            // rounding gives 13. What earlier steps cut off cannot change this test.
            if (drop == step) {
                half = rem * 2 >= d; /* the last digit dropped decides */
            }
            drop -= step;
        }
        // The magnitude has no sign, so adding 1 rounds away from zero for negative values too.
        // The 38-digit test has to come after it, since 38 nines can round up to 10^38.
        if (round && half) {
            x.lo++;
            if (x.lo == 0) {
                x.hi++;
            }
        }
    }
    if (x.hi != 0 || x.lo >= kLimit) {
        return false;
    }
    out = x.lo;
    return true;
}

} // namespace

// Gathers the digits as one integer, counts the places after the point and lets the exponent move
// the scale: 1.25e1 has digits 125, two places and exponent 1, so scale 1 and the value 12.5.
// Blanks around the number, a sign, and a $ on either side of the sign are accepted. Returns
// false, with out untouched, for text without a digit, trailing characters, an exponent beyond 400
// either way or more than 38 digits.
bool
parse_decimal(const std::string &text, Decimal &out)
{
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    bool neg = false;
    if (*p == '$') {
        p++;
    }
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        p++;
    }
    if (*p == '$') {
        p++;
    }
    std::string digits;
    int frac = 0;
    bool any = false, point = false;
    for (; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9') {
            any = true;
            // Leading zeros are not stored, but places after the point still count: 0.05 gives
            // digits 5 at scale 2. A number made of zeros still sets any and is accepted.
            if (!(digits.empty() && *p == '0')) {
                digits += *p;
            }
            frac += point ? 1 : 0;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) {
        return false;
    }
    int exp = 0;
    if (*p == 'e' || *p == 'E') {
        char *end = nullptr;
        long e = std::strtol(p + 1, &end, 10);
        // An e with no number behind it is refused, and the bound of 400 limits how many zeros are
        // appended below.
        if (end == p + 1 || e > 400 || e < -400) {
            return false;
        }
        exp = int(e);
        p = end;
    }
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    if (*p != '\0') {
        return false;
    }
    int scale = frac - exp;
    // A negative scale turns into trailing zeros: 12e3 has scale -3 and becomes 12000 at scale 0.
    if (scale < 0) {
        digits.append(size_t(-scale), '0');
        scale = 0;
    }
    bool round_up = false;
    if (scale > kMaxDigits) {
        /* Digits past the 38th place are rounded off. */
        size_t drop = size_t(scale - kMaxDigits);
        // With more places to drop than digits, the value is below a tenth of the last kept place,
        // so it is zero and cannot round up. With drop equal to the size, the first digit decides.
        if (drop > digits.size()) {
            digits.clear();
        } else {
            round_up = digits[digits.size() - drop] >= '5';
            digits.resize(digits.size() - drop);
        }
        scale = kMaxDigits;
    }
    // Zeros appended to an empty digit string, as for 0e50, would count towards the limit of 38,
    // so they are taken off first.
    size_t lead = digits.find_first_not_of('0');
    digits = lead == std::string::npos ? "" : digits.substr(lead);
    if (digits.size() > size_t(kMaxDigits)) {
        return false;
    }
    u128 mag = 0;
    for (char c : digits) {
        mag = mag * 10 + u128(c - '0');
    }
    // The increment can turn 38 nines into a 39-digit number, hence the second test of the limit.
    if (round_up) {
        mag++;
        if (mag >= kLimit) {
            return false;
        }
    }
    // Zero is kept without a sign, a rule the other functions that build a Decimal follow as well.
    out.negative = neg && mag != 0;
    out.mag = mag;
    out.scale = scale;
    return true;
}

// Writes the digits of mag and sets the point scale places from the right. Zeros go in front until
// one digit stands before the point: mag 5 at scale 2 is filled to 005 and printed as 0.05.
std::string
format_decimal(const Decimal &d)
{
    std::string s = digits_of(d.mag);
    if (d.scale > 0) {
        if (s.size() <= size_t(d.scale)) {
            s.insert(0, size_t(d.scale) + 1 - s.size(), '0');
        }
        s.insert(s.size() - size_t(d.scale), ".");
    }
    return d.negative && d.mag != 0 ? "-" + s : s;
}

// The same value at another number of places. A larger scale adds zeros; a smaller one truncates,
// or rounds half away from zero when round is set. False, with out left alone, when the result
// needs more than 38 digits. A negative value cut to nothing, such as -0.4 at scale 0, loses its
// sign.
bool
rescale(const Decimal &d, int scale, bool round, Decimal &out)
{
    U256 x;
    x.lo = d.mag;
    u128 mag = 0;
    if (!narrow(x, d.scale, scale, round, mag)) {
        return false;
    }
    out.negative = d.negative && mag != 0;
    out.mag = mag;
    out.scale = scale;
    return true;
}

// Money is a count of units in a signed 64-bit or 32-bit integer, so the negative side reaches one
// unit further. The other types are bounded by their digits: numeric(5,2) takes a mag up to 99999,
// that is 999.99. d must already be at the scale of t, as the scale is not looked at here.
bool
fits(const Decimal &d, const DecType &t)
{
    switch (t.type) {
    case SybType::Money:
        return d.mag <= (d.negative ? u128(INT64_MAX) + 1 : u128(INT64_MAX));
    case SybType::SmallMoney:
        return d.mag <= (d.negative ? u128(INT32_MAX) + 1 : u128(INT32_MAX));
    default:
        return d.mag < pow10(t.precision);
    }
}

// Signs decide first, with zero as a sign of its own. Magnitudes of one sign are brought to the
// larger scale in 256 bits, where 10^38 * 10^38 still has room: 1.5 against 1.25 becomes 150
// against 125. For two negatives the order is turned round.
int
compare(const Decimal &a, const Decimal &b)
{
    bool za = a.mag == 0, zb = b.mag == 0;
    int sa = za ? 0 : a.negative ? -1 : 1;
    int sb = zb ? 0 : b.negative ? -1 : 1;
    if (sa != sb) {
        return sa < sb ? -1 : 1;
    }
    if (sa == 0) {
        return 0;
    }
    int s = a.scale > b.scale ? a.scale : b.scale;
    U256 x = mul128(a.mag, pow10(s - a.scale));
    U256 y = mul128(b.mag, pow10(s - b.scale));
    int c = cmp256(x, y);
    return sa < 0 ? -c : c;
}

// The money types get the fixed precision and scale that the arithmetic gives them; numeric and
// decimal bring their own. For other types the answer is false, although out.type is already set
// by then.
bool
dec_type_of(const Column &col, DecType &out)
{
    out.type = col.type;
    switch (col.type) {
    case SybType::Money:
        out.precision = 19;
        out.scale = 4;
        return true;
    case SybType::SmallMoney:
        out.precision = 10;
        out.scale = 4;
        return true;
    case SybType::Numeric:
    case SybType::Decimal:
        out.precision = col.precision;
        out.scale = col.scale;
        return true;
    default:
        return false;
    }
}

// The signed count of units at whatever scale d has, so fn_round and fn_store use it for whole
// numbers at scale 0 too. The magnitude must fit a signed 64-bit integer, which is not tested
// here.
int64_t
money_units(const Decimal &d)
{
    /* The most negative amount has no positive twin: negate one less. */
    if (d.negative && d.mag != 0) {
        return -int64_t(d.mag - 1) - 1;
    }
    return int64_t(d.mag);
}

Decimal
money_decimal(int64_t units)
{
    Decimal d;
    d.negative = units < 0;
    // units + 1 can be negated even for INT64_MIN, whose plain negation would overflow; the
    // missing 1 is added after widening to 128 bits.
    d.mag = d.negative ? u128(-(units + 1)) + 1 : u128(units);
    d.scale = 4;
    return d;
}

// 12.50 as numeric(4,2): mag 1250 at scale 2 has the exponent 4 - 2 = 2, the digits shorten to
// 125, and the text after the \x01 byte is 352125!#N0402. For -12.50 the code is 99 - 52 = 47 and
// the digits turn into 874, giving 147874~#N0402.
std::string
encode_decimal(const Decimal &d, const DecType &t)
{
    std::string s = "\x01";
    if (d.mag == 0) {
        s += "2!";
    } else {
        std::string digits = digits_of(d.mag);
        // Taken before the trailing zeros go, because they count towards the size of the number.
        int e = int(digits.size()) - d.scale;
        size_t last = digits.find_last_not_of('0');
        digits.resize(last + 1);
        // A mag below 10^38 and a scale of 0 to 38 keep e between -37 and 38, so code and its
        // complement both have two digits.
        int code = e + 50;
        if (d.negative) {
            code = 99 - code;
            for (char &c : digits) {
                c = char('9' - (c - '0'));
            }
        }
        s += d.negative ? '1' : '3';
        s += char('0' + code / 10);
        s += char('0' + code % 10);
        s += digits;
        s += d.negative ? '~' : '!';
    }
    char kind = t.type == SybType::Money        ? 'M'
                : t.type == SybType::SmallMoney ? 'S'
                : t.type == SybType::Decimal    ? 'D'
                                                : 'N';
    char tail[16];
    std::snprintf(tail, sizeof tail, "#%c%02d%02d", kind, t.precision % 100,
            t.scale % 100);
    return s + tail;
}

// Reads the type from the fixed six bytes at the end and then the value before them, checking the
// form on the way, so that other text which happens to start with \x01 is turned down. d and t may
// be partly written when it returns false.
bool
decode_decimal(const char *s, size_t n, Decimal &d, DecType &t)
{
    if (n < 8 || s[0] != '\x01' || s[n - 6] != '#') {
        return false;
    }
    const char *tail = s + n - 5;
    switch (tail[0]) {
    case 'M':
        t.type = SybType::Money;
        break;
    case 'S':
        t.type = SybType::SmallMoney;
        break;
    case 'N':
        t.type = SybType::Numeric;
        break;
    case 'D':
        t.type = SybType::Decimal;
        break;
    default:
        return false;
    }
    for (int i = 1; i < 5; i++) {
        if (tail[i] < '0' || tail[i] > '9') {
            return false;
        }
    }
    t.precision = (tail[1] - '0') * 10 + (tail[2] - '0');
    t.scale = (tail[3] - '0') * 10 + (tail[4] - '0');
    if (t.precision < 1 || t.precision > kMaxDigits || t.scale > t.precision) {
        return false;
    }
    d = Decimal();
    d.scale = t.scale;
    size_t body = n - 6; /* up to the '#' */
    if (s[1] == '2') {
        return body == 3 && s[2] == '!';
    }
    // The shortest non-zero value takes six bytes: the \x01, the sign, two of exponent, one digit
    // and the end mark.
    if ((s[1] != '1' && s[1] != '3') || body < 6) {
        return false;
    }
    bool neg = s[1] == '1';
    if (s[body - 1] != (neg ? '~' : '!')) {
        return false;
    }
    int code = (s[2] - '0') * 10 + (s[3] - '0');
    int e = (neg ? 99 - code : code) - 50;
    /* The digits, complemented when negative, read in place: this runs
     * for every exact value of every row sent. */
    const char *digits = s + 4;
    size_t count = body - 5;
    /* value = digits * 10^(e - count); at scale t.scale, the digits
     * beyond it dropped. */
    int shift = t.scale + e - int(count);
    // Digits 125 with e = 2 and t.scale = 2 give shift 2 + 2 - 3 = 1, so mag becomes 125 * 10 =
    // 1250. At t.scale = 0 the shift is -1: the last digit is left out and mag is 12.
    size_t used = count;
    if (shift < 0) {
        used = count > size_t(-shift) ? count + shift : 0;
        shift = 0;
    }
    // Holds mag below 10^38, so neither the loop nor the final multiplication by pow10(shift) can
    // overflow.
    if (used + size_t(shift) > size_t(kMaxDigits)) {
        return false;
    }
    uint64_t head = 0; /* the first 19 digits, in 64 bits */
    u128 mag = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned c = unsigned(digits[i]) - '0';
        if (c > 9) {
            return false;
        }
        // Digits that no longer count are still checked to be digits.
        if (i >= used) {
            continue;
        }
        c = neg ? 9 - c : c;
        // Nineteen digits fit 64 bits, so a value of that length is gathered without 128-bit
        // multiplications.
        if (i < 19) {
            head = head * 10 + c;
            mag = head;
        } else {
            mag = mag * 10 + c;
        }
    }
    d.mag = mag * pow10(shift);
    d.negative = neg && d.mag != 0;
    return true;
}

bool
decode_decimal(sqlite3_value *v, Decimal &d, DecType &t)
{
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
        return false;
    }
    const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
    // The first byte is looked at before the full decoding, so that ordinary text costs little.
    // The length is asked for after the text, the order SQLite prescribes, since fetching the text
    // may convert the value.
    return s != nullptr && s[0] == '\x01'
           && decode_decimal(s, size_t(sqlite3_value_bytes(v)), d, t);
}

namespace {

/* The type of an integer in exact arithmetic. */
DecType
int_type(int64_t i)
{
    DecType t;
    t.type = SybType::Numeric;
    // Precision 10 covers the digits of the 32-bit range and 19 those of the 64-bit range, so an
    // integer beside a numeric enters result_type as (10,0) or (19,0).
    t.precision = i >= INT32_MIN && i <= INT32_MAX ? 10 : 19;
    t.scale = 0;
    return t;
}

Decimal
int_decimal(int64_t i)
{
    Decimal d;
    d.negative = i < 0;
    // Avoids negating INT64_MIN, in the way money_decimal does.
    d.mag = d.negative ? u128(-(i + 1)) + 1 : u128(i);
    return d;
}

/* The shortest text that reads back as `x`. */
std::string
float_text(double x)
{
    char buf[40];
    // 15 digits come first and print 0.1 as 0.1; 17 digits are enough to restore a double, so the
    // last round is good whatever the earlier ones gave.
    for (int prec = 15; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, x);
        if (std::strtod(buf, nullptr) == x) {
            break;
        }
    }
    return buf;
}

// 12.50 has four digits at scale 2 and becomes (4,2). 0.05 has a single digit, no more than its
// scale, so the precision is scale + 1 and the type (3,2). The cap is needed at scale 38, where
// that rule gives 39.
DecType
type_of_literal(const Decimal &d)
{
    DecType t;
    int digits = digit_count(d.mag);
    t.precision = digits > d.scale ? digits : d.scale + 1;
    if (t.precision > kMaxDigits) {
        t.precision = kMaxDigits;
    }
    t.scale = d.scale;
    return t;
}

// Goes through the decimal text so that strtod rounds once to the nearest double; converting mag
// and dividing by a power of ten could round more than once.
double
to_double(const Decimal &d)
{
    return std::strtod(format_decimal(d).c_str(), nullptr);
}

} // namespace

// Integers come out as (10,0) or (19,0), a float by the shortest digits that restore it, and text
// as an encoded value first, then as a plain number if text_ok allows. False for NULL, a blob, an
// infinite float or a number of more than 38 digits.
bool
value_decimal(sqlite3_value *v, bool text_ok, Decimal &d, DecType &t)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        int64_t i = sqlite3_value_int64(v);
        d = int_decimal(i);
        t = int_type(i);
        return true;
    }
    case SQLITE_FLOAT: {
        double x = sqlite3_value_double(v);
        if (!std::isfinite(x) || !parse_decimal(float_text(x), d)) {
            return false;
        }
        t = type_of_literal(d);
        return true;
    }
    case SQLITE_TEXT: {
        if (decode_decimal(v, d, t)) {
            return true;
        }
        if (!text_ok) {
            return false;
        }
        const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
        if (!parse_decimal(std::string(s, size_t(sqlite3_value_bytes(v))), d)) {
            return false;
        }
        t = type_of_literal(d);
        return true;
    }
    default:
        return false;
    }
}

// The type name as messages print it, in capitals and without the part in parentheses: varchar(10)
// gives VARCHAR.
std::string
upper_type_name(const Column &col)
{
    std::string n = type_name(col);
    size_t paren = n.find('(');
    if (paren != std::string::npos) {
        n.resize(paren);
    }
    for (char &c : n) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return n;
}

std::string
implicit_conversion_text(const std::string &from, const std::string &to)
{
    return "Implicit conversion from datatype '" + from + "' to '" + to
           + "' is not allowed.  Use the CONVERT function to run this query.";
}

namespace {

const char *
dec_name(const DecType &t)
{
    switch (t.type) {
    case SybType::Money:
        return "MONEY";
    case SybType::SmallMoney:
        return "SMALLMONEY";
    case SybType::Decimal:
        return "DECIMAL";
    default:
        return "NUMERIC";
    }
}

// A NULL value gives an empty string. The byte count bounds the copy, not a terminator, so a zero
// byte inside the text is kept.
std::string
value_string(sqlite3_value *v)
{
    const unsigned char *t = sqlite3_value_text(v);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char *>(t),
                                size_t(sqlite3_value_bytes(v)));
}

} // namespace

// Returns 0 with the encoded value in out, or a message number with its text in error. text_ok
// says whether plain text may be read as a number; implicit makes the loss of digits an error for
// numeric and decimal, where an explicit conversion cuts them off. Money rounds to its four places
// in both cases.
int
convert_decimal(sqlite3_value *v, const DecType &t, bool implicit, bool text_ok,
        std::string &out, std::string &error)
{
    Decimal d;
    DecType from;
    if (!value_decimal(v, text_ok, d, from)) {
        int cls = sqlite3_value_type(v);
        if (cls == SQLITE_TEXT && !text_ok) {
            error = implicit_conversion_text("VARCHAR", dec_name(t));
            return 257;
        }
        // A float fails in value_decimal when it is infinite or has too many digits, so it is
        // reported as an overflow and not as bad syntax.
        if (cls == SQLITE_FLOAT) {
            error = "Arithmetic overflow occurred.";
            return 3606;
        }
        error = std::string("Syntax error during ")
                + (implicit ? "implicit" : "explicit") + " conversion of "
                + (cls == SQLITE_BLOB ? "VARBINARY" : "VARCHAR") + " value '"
                + value_string(v) + "' to a " + dec_name(t) + " field.";
        return 249;
    }
    bool money = t.type == SybType::Money || t.type == SybType::SmallMoney;
    Decimal r;
    if (!money && implicit && d.scale > t.scale) {
        // Cuts to the target scale and scales back; a difference means that digits other than
        // zeros were lost. 1.50 at scale 1 comes back as 1.50 and passes, 1.25 comes back as 1.20
        // and gives error 241.
        Decimal cut, back;
        if (rescale(d, t.scale, false, cut)
                && rescale(cut, d.scale, false, back)
                && compare(back, d) != 0) {
            error = std::string("Scale error during implicit conversion of ")
                    + dec_name(from) + " value '" + format_decimal(d)
                    + "' to a " + dec_name(t) + " field.";
            return 241;
        }
    }
    // The range is tested on r, not d, because rounding can carry the value past the limit of the
    // type.
    if (!rescale(d, t.scale, money, r) || !fits(r, t)) {
        error = "Arithmetic overflow occurred.";
        return 3606;
    }
    out = encode_decimal(r, t);
    return 0;
}

namespace {

void
overflow(sqlite3_context *ctx)
{
    fail_function(ctx, 3606, "Arithmetic overflow occurred.");
}

void
result_decimal(sqlite3_context *ctx, const Decimal &d, const DecType &t)
{
    std::string s = encode_decimal(d, t);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as s ends with this call.
    sqlite3_result_text(ctx, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
}

/* kes_dec('1.25'): a numeric constant, typed by its digits. */
void
fn_dec(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Decimal d;
    // Reached by a constant of more than 38 digits as well as by text that is no number.
    if (!parse_decimal(value_string(argv[0]), d)) {
        overflow(ctx);
        return;
    }
    result_decimal(ctx, d, type_of_literal(d));
}

/* An operand of arithmetic, as the real server types it. */
enum class Kind { Null, Int, Float, Exact, Text, Blob };

// i and f hold the value of an Int or Float. d and t hold that of an Exact, and are filled for an
// Int too, so that an integer can enter exact arithmetic without conversion. For Text and Blob the
// kind alone counts.
struct Operand {
    Kind kind = Kind::Null;
    int64_t i = 0;
    double f = 0;
    Decimal d;
    DecType t;
};

// Text is Exact when it decodes as an encoded value and plain Text otherwise, even if it reads as
// a number. NULL keeps the default kind.
Operand
operand(sqlite3_value *v)
{
    Operand o;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        o.kind = Kind::Int;
        o.i = sqlite3_value_int64(v);
        o.d = int_decimal(o.i);
        o.t = int_type(o.i);
        break;
    case SQLITE_FLOAT:
        o.kind = Kind::Float;
        o.f = sqlite3_value_double(v);
        break;
    case SQLITE_TEXT:
        o.kind = decode_decimal(v, o.d, o.t) ? Kind::Exact : Kind::Text;
        break;
    case SQLITE_BLOB:
        o.kind = Kind::Blob;
        break;
    default:
        break;
    }
    return o;
}

// Meant for numeric operands: another kind would reach the last case with no value in d, so
// compute() and compare_values() sort those out beforehand.
double
as_double(const Operand &o)
{
    return o.kind == Kind::Int     ? double(o.i)
           : o.kind == Kind::Float ? o.f
                                   : to_double(o.d);
}

const char *
operand_name(const Operand &o)
{
    switch (o.kind) {
    case Kind::Int:
        return "INT";
    case Kind::Float:
        return "FLOAT";
    case Kind::Exact:
        return dec_name(o.t);
    case Kind::Blob:
        return "VARBINARY";
    default:
        return "VARCHAR";
    }
}

/* A failure of arithmetic: the message number and text. */
struct ArithError {
    int number = 0;
    std::string text;
};

// Fills err and returns false, so that a failing branch can end in one return statement;
// divided_by_zero does the same.
bool
overflowed(ArithError &err)
{
    err.number = 3606;
    err.text = "Arithmetic overflow occurred.";
    return false;
}

bool
divided_by_zero(ArithError &err)
{
    err.number = 3607;
    err.text = "Divide by zero occurred.";
    return false;
}

/* 257 for a character operand beside a number. */
bool
refuses_text(const Operand &a, const Operand &b, ArithError &err)
{
    // The first character or binary operand is named as the source of the conversion. If the other
    // one is of that sort too, the message names INT as the target.
    const Operand *text = a.kind == Kind::Text || a.kind == Kind::Blob ? &a
                          : b.kind == Kind::Text || b.kind == Kind::Blob
                                  ? &b
                                  : nullptr;
    if (text == nullptr) {
        return false;
    }
    const Operand &other = text == &a ? b : a;
    err.number = 257;
    err.text = implicit_conversion_text(operand_name(*text),
            other.kind == Kind::Text || other.kind == Kind::Blob
                    ? "INT"
                    : operand_name(other));
    return true;
}

// True means that the error is already set as the function's result and the caller has nothing
// left to do.
bool
refuse_text(sqlite3_context *ctx, const Operand &a, const Operand &b)
{
    ArithError err;
    if (!refuses_text(a, b, err)) {
        return false;
    }
    fail_function(ctx, err.number, err.text);
    return true;
}

/* The precision of a type with `p` digits and `s` after the point, kept
 * to 38 digits: the places after the point give way first, down to 6. */
DecType
capped(SybType type, int p, int s)
{
    DecType t;
    t.type = type;
    if (p > kMaxDigits) {
        // With p = 41 and s = 20 there are 21 whole digits, so 38 - 21 = 17 places stay. With p =
        // 77 and s = 20 the whole digits alone pass 38 and the scale stops at 6; a value too large
        // for that is caught as overflow when it is computed.
        int whole = p - s;
        int keep = kMaxDigits - whole;
        int least = s < 6 ? s : 6;
        s = keep > least ? keep : least;
        p = kMaxDigits;
    }
    if (s > p) {
        s = p;
    }
    t.precision = p;
    t.scale = s;
    return t;
}

bool
is_money(const DecType &t)
{
    return t.type == SybType::Money || t.type == SybType::SmallMoney;
}

/* The result type of a op b on exact operands (op one of + - * / %). */
DecType
result_type(char op, const Operand &a, const Operand &b)
{
    // An integer operand is neither money nor numeric here. One numeric operand is enough to make
    // the result numeric or decimal.
    bool money_a = a.kind == Kind::Exact && is_money(a.t);
    bool money_b = b.kind == Kind::Exact && is_money(b.t);
    bool numeric_a = a.kind == Kind::Exact && !money_a;
    bool numeric_b = b.kind == Kind::Exact && !money_b;
    if (!numeric_a && !numeric_b) {
        /* money with money or an integer stays money */
        DecType t;
        t.type = SybType::Money;
        t.precision = 19;
        t.scale = 4;
        return t;
    }
    const DecType &x = a.t, &y = b.t; /* money is (19,4), smallmoney (10,4) */
    // When both operands are numeric or decimal, the type of a decides.
    SybType type = (numeric_a ? a.t.type : b.t.type) == SybType::Decimal
                           ? SybType::Decimal
                           : SybType::Numeric;
    int p1 = x.precision, s1 = x.scale, p2 = y.precision, s2 = y.scale;
    int smax = s1 > s2 ? s1 : s2;
    int wmax = p1 - s1 > p2 - s2 ? p1 - s1 : p2 - s2;
    switch (op) {
    case '*':
        // (5,2) * (3,1) gives (9,3): the places add up, and so do the digits, with one more to
        // spare.
        return capped(type, p1 + p2 + 1, s1 + s2);
    case '/': {
        // (5,2) / (3,1): the scale is 2 + 3 + 1 = 6 and the precision 6 + 5 - 2 + 1 = 10.
        int s = s1 + p2 + 1 > 6 ? s1 + p2 + 1 : 6;
        return capped(type, s + p1 - s1 + s2, s);
    }
    default:
        // (5,2) + (4,3) keeps 3 places and 3 whole digits, with one more for the carry: (7,3),
        // which 999.99 + 9.999 = 1009.989 fills.
        return capped(type, smax + wmax + 1, smax);
    }
}

/* Signed addition of two exact values at scale `s` (both rescaled). */
bool
add_exact(
        const Decimal &a, const Decimal &b, bool subtract, int s, Decimal &out)
{
    Decimal x, y;
    // s must be no smaller than either scale, or digits would be cut here without notice.
    if (!rescale(a, s, false, x) || !rescale(b, s, false, y)) {
        return false;
    }
    // Subtraction is addition with the sign of y turned. Like signs add the magnitudes; unlike
    // signs take the smaller from the larger, whose sign wins, because mag is unsigned. Two
    // magnitudes below 10^38 cannot overflow 128 bits, so the sum is tested at the end.
    bool yneg = subtract ? !y.negative : y.negative;
    out.scale = s;
    if (x.negative == yneg) {
        out.mag = x.mag + y.mag;
        out.negative = x.negative;
    } else if (x.mag >= y.mag) {
        out.mag = x.mag - y.mag;
        out.negative = x.negative;
    } else {
        out.mag = y.mag - x.mag;
        out.negative = yneg;
    }
    out.negative = out.negative && out.mag != 0;
    return out.mag < kLimit;
}

/* a op b for exact operands into `out`. */
bool
compute_exact(char op, const Operand &a, const Operand &b, Operand &out,
        ArithError &err)
{
    DecType t = result_type(op, a, b);
    // Where a result has more places than its type keeps, money rounds and the other types
    // truncate.
    bool money = is_money(t);
    Decimal r;
    r.scale = t.scale;
    switch (op) {
    case '+':
    case '-': {
        // Adding at the larger scale loses nothing, which leaves a single rounding or cut to
        // t.scale.
        int s = a.d.scale > b.d.scale ? a.d.scale : b.d.scale;
        Decimal sum;
        if (!add_exact(a.d, b.d, op == '-', s, sum)
                || !rescale(sum, t.scale, money, r)) {
            return overflowed(err);
        }
        break;
    }
    case '*': {
        // The product of the integers has both scales added: 1.5 * 0.25 is 15 * 25 = 375 at scale
        // 3, or 0.375.
        U256 p = mul128(a.d.mag, b.d.mag);
        if (!narrow(p, a.d.scale + b.d.scale, t.scale, money, r.mag)) {
            return overflowed(err);
        }
        r.negative = (a.d.negative != b.d.negative) && r.mag != 0;
        break;
    }
    case '/':
    case '%': {
        if (b.d.mag == 0) {
            return divided_by_zero(err);
        }
        if (op == '%') {
            // At one common scale the remainder of the values is that of the integers: 7.5 % 2 is
            // 75 % 20 = 15 at scale 1, or 1.5. The result takes the sign of the dividend.
            int s = a.d.scale > b.d.scale ? a.d.scale : b.d.scale;
            Decimal x, y;
            if (!rescale(a.d, s, false, x) || !rescale(b.d, s, false, y)) {
                return overflowed(err);
            }
            Decimal m;
            m.mag = x.mag % y.mag;
            m.scale = s;
            m.negative = x.negative && m.mag != 0;
            if (!rescale(m, t.scale, false, r)) {
                return overflowed(err);
            }
            break;
        }
        /* a / b at scale t.scale: a * 10^(t.scale + sb - sa) / b */
        int k = t.scale + b.d.scale - a.d.scale;
        U256 num;
        num.lo = a.d.mag;
        u128 den = b.d.mag;
        // 1 / 3 as (1,0) values has t.scale 6 and k = 6, so 1000000 / 3 = 333333 stands for
        // 0.333333. The factor is applied in steps because k can pass the 38 that pow10 takes:
        // (1,0) by (38,38) needs 44.
        while (k > 0) {
            int step = k > 19 ? 19 : k;
            if (!mul256(num, pow10(step))) {
                return overflowed(err);
            }
            k -= step;
        }
        if (k < 0) {
            U256 dd = mul128(den, pow10(-k));
            if (dd.hi != 0 || dd.lo >= (u128(1) << 126)) {
                r.mag = 0; /* the quotient is below the last place */
                break;
            }
            den = dd.lo;
        }
        u128 rem = 0;
        U256 q = div256(num, den, rem);
        // div256 truncates, which is what numeric wants; money rounds to the nearest unit by
        // setting twice the remainder against the divisor.
        if (money && rem * 2 >= den) {
            q.lo++;
            if (q.lo == 0) {
                q.hi++;
            }
        }
        if (q.hi != 0 || q.lo >= kLimit) {
            return overflowed(err);
        }
        r.mag = q.lo;
        r.negative = (a.d.negative != b.d.negative) && r.mag != 0;
        break;
    }
    default:
        return false;
    }
    // The steps above hold mag below 10^38; this tests the narrower limit of the result's own
    // type.
    if (!fits(r, t)) {
        return overflowed(err);
    }
    out.kind = Kind::Exact;
    out.d = r;
    out.t = t;
    return true;
}

/* a op b for any two operands into `out` (NULL when either is); `+` of
 * strings is kes_plus's own. */
bool
compute(char op, const Operand &a, const Operand &b, Operand &out,
        ArithError &err)
{
    out = Operand();
    // Settled before the check for text, so NULL beside a character value is NULL and not error
    // 257.
    if (a.kind == Kind::Null || b.kind == Kind::Null) {
        return true;
    }
    if (refuses_text(a, b, err)) {
        return false;
    }
    // One float operand turns the whole operation into float arithmetic, exact operands included.
    if (a.kind == Kind::Float || b.kind == Kind::Float) {
        double x = as_double(a), y = as_double(b), r = 0;
        switch (op) {
        case '+':
            r = x + y;
            break;
        case '-':
            r = x - y;
            break;
        case '*':
            r = x * y;
            break;
        default:
            if (y == 0.0) {
                return divided_by_zero(err);
            }
            r = op == '/' ? x / y : std::fmod(x, y);
            break;
        }
        out.kind = Kind::Float;
        out.f = r;
        return true;
    }
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        int64_t r = 0;
        bool bad = false;
        switch (op) {
        case '+':
            bad = __builtin_add_overflow(a.i, b.i, &r);
            break;
        case '-':
            bad = __builtin_sub_overflow(a.i, b.i, &r);
            break;
        case '*':
            bad = __builtin_mul_overflow(a.i, b.i, &r);
            break;
        default:
            if (b.i == 0) {
                return divided_by_zero(err);
            }
            // INT64_MIN / -1 has no 64-bit result, and C++ leaves both / and % undefined for this
            // pair, so neither is carried out: the quotient is an overflow, the remainder 0.
            if (a.i == INT64_MIN && b.i == -1) {
                bad = op == '/';
                r = 0;
            } else {
                // C++ truncates toward zero and gives the remainder the sign of a: -7 / 2 is -3
                // and -7 % 2 is -1.
                r = op == '/' ? a.i / b.i : a.i % b.i;
            }
            break;
        }
        if (bad) {
            return overflowed(err);
        }
        out.kind = Kind::Int;
        out.i = r;
        // Keeps the rule that an Int operand carries its Decimal form as well.
        out.d = int_decimal(r);
        out.t = int_type(r);
        return true;
    }
    return compute_exact(op, a, b, out, err);
}

/* Sends `o` as the function's result. */
void
result_operand(sqlite3_context *ctx, const Operand &o)
{
    switch (o.kind) {
    case Kind::Int:
        sqlite3_result_int64(ctx, o.i);
        break;
    case Kind::Float:
        sqlite3_result_double(ctx, o.f);
        break;
    case Kind::Exact:
        result_decimal(ctx, o.d, o.t);
        break;
    default:
        sqlite3_result_null(ctx);
        break;
    }
}

/* a op b as the function's result, or its failure. */
void
arith(sqlite3_context *ctx, char op, sqlite3_value *va, sqlite3_value *vb)
{
    Operand out;
    ArithError err;
    if (!compute(op, operand(va), operand(vb), out, err)) {
        fail_function(ctx, err.number, err.text);
        return;
    }
    result_operand(ctx, out);
}

/* kes_sub, kes_mul, kes_div, kes_mod: the operator is the function's
 * user data. */
void
fn_arith(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The user data points at one character inside the ops string of register_decimal_functions,
    // so just that character may be read as the operator.
    arith(ctx, *static_cast<const char *>(sqlite3_user_data(ctx)), argv[0],
            argv[1]);
}

/* Minus x, or |x| when `absolute`, for the kinds that keep their type: a
 * NULL stays NULL, and an integer or exact value that has no opposite in
 * its type overflows. False for the other kinds, which the caller does. */
static bool
result_opposite(sqlite3_context *ctx, const Operand &a, bool absolute)
{
    switch (a.kind) {
    case Kind::Null:
        sqlite3_result_null(ctx);
        return true;
    case Kind::Int:
        // Non-negative integers leave here when the absolute value is wanted. Of the rest,
        // INT64_MIN alone has no opposite in 64 bits.
        if (absolute && a.i >= 0) {
            sqlite3_result_int64(ctx, a.i);
        } else if (a.i == INT64_MIN) {
            overflow(ctx);
        } else {
            sqlite3_result_int64(ctx, -a.i);
        }
        return true;
    case Kind::Exact: {
        Decimal d = a.d;
        // The range test with the new sign catches the lowest money amount, whose magnitude is
        // allowed for negative values alone. Zero stays unsigned.
        d.negative = !absolute && !d.negative && d.mag != 0;
        if (!fits(d, a.t)) {
            overflow(ctx);
        } else {
            result_decimal(ctx, d, a.t);
        }
        return true;
    }
    default:
        return false;
    }
}

/* kes_neg(x): unary minus. */
void
fn_neg(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Operand a = operand(argv[0]);
    if (result_opposite(ctx, a, false)) {
        return;
    }
    if (a.kind == Kind::Float) {
        sqlite3_result_double(ctx, -a.f);
        return;
    }
    // Text and Blob are left over; an INT operand made up for the purpose lets refuse_text word
    // message 257 as it does for two operands.
    Operand zero;
    zero.kind = Kind::Int;
    refuse_text(ctx, a, zero);
}

/* Trailing blanks do not count when character values compare. */
int
compare_text(sqlite3_value *a, sqlite3_value *b)
{
    const char *x = reinterpret_cast<const char *>(sqlite3_value_text(a));
    size_t nx = size_t(sqlite3_value_bytes(a));
    const char *y = reinterpret_cast<const char *>(sqlite3_value_text(b));
    size_t ny = size_t(sqlite3_value_bytes(b));
    // compare_collated drops trailing blanks itself and folds case. The byte order below does
    // neither, so the blanks are cut by hand.
    if (dialect().mssql) {
        return compare_collated(x, nx, y, ny);
    }
    while (nx > 0 && x[nx - 1] == ' ') {
        nx--;
    }
    while (ny > 0 && y[ny - 1] == ' ') {
        ny--;
    }
    int c = std::memcmp(x, y, nx < ny ? nx : ny);
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    // Where the shared bytes agree, the shorter text sorts first.
    return nx < ny ? -1 : nx > ny;
}

/* -1, 0 or 1 as a compares to b (neither NULL). Numbers of every kind
 * compare by value, exactly when neither is a float; other values as
 * SQLite orders them (numbers before text before bytes). */
int
compare_values(sqlite3_value *va, sqlite3_value *vb)
{
    Operand a = operand(va), b = operand(vb);
    auto number = [](const Operand &o) {
        return o.kind == Kind::Int || o.kind == Kind::Float
               || o.kind == Kind::Exact;
    };
    if (number(a) && number(b)) {
        if (a.kind == Kind::Float || b.kind == Kind::Float) {
            double x = as_double(a), y = as_double(b);
            return x < y ? -1 : x > y;
        }
        return compare(a.d, b.d);
    }
    if (a.kind == Kind::Text && b.kind == Kind::Text) {
        return compare_text(va, vb);
    }
    if (a.kind == Kind::Blob && b.kind == Kind::Blob) {
        int na = sqlite3_value_bytes(va), nb = sqlite3_value_bytes(vb);
        // An empty blob skips memcmp, as SQLite gives a null pointer for it; the lengths then
        // decide.
        int m = na == 0 || nb == 0 ? 0
                                   : std::memcmp(sqlite3_value_blob(va),
                                           sqlite3_value_blob(vb),
                                           size_t(na < nb ? na : nb));
        return m != 0 ? (m < 0 ? -1 : 1) : (na < nb ? -1 : na > nb);
    }
    auto rank = [&number](const Operand &o) {
        return number(o) ? 1 : o.kind == Kind::Text ? 2 : 3;
    };
    // Pairs of one sort have returned above, so the two ranks differ here.
    return rank(a) < rank(b) ? -1 : 1;
}

bool
is_null(sqlite3_value *v)
{
    return sqlite3_value_type(v) == SQLITE_NULL;
}

/* kes_cmp(a, b): compare_values, NULL when either is NULL. */
void
fn_cmp(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (is_null(argv[0]) || is_null(argv[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int(ctx, compare_values(argv[0], argv[1]));
}

/* kes_between(x, low, high): x between low and high. */
void
fn_between(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (is_null(argv[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    // One bound that fails settles the answer as 0 even if the other is NULL: 5 between NULL and 3
    // is 0, while 2 between NULL and 3 is NULL.
    bool low_null = is_null(argv[1]), high_null = is_null(argv[2]);
    bool above = !low_null && compare_values(argv[0], argv[1]) >= 0;
    bool below = !high_null && compare_values(argv[0], argv[2]) <= 0;
    if ((!low_null && !above) || (!high_null && !below)) {
        sqlite3_result_int(ctx, 0);
    } else if (low_null || high_null) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_int(ctx, 1);
    }
}

/* kes_in(x, a, b, ...): x in (a, b, ...). */
void
fn_in(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc < 2 || is_null(argv[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    // A match outweighs a NULL, so the scan goes on past one. 1 in (NULL, 1) is 1, but 2 in (NULL,
    // 1) is NULL, because the unknown element might have matched.
    bool saw_null = false;
    for (int i = 1; i < argc; i++) {
        if (is_null(argv[i])) {
            saw_null = true;
        } else if (compare_values(argv[0], argv[i]) == 0) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    if (saw_null) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_int(ctx, 0);
    }
}

/* abs(x) and round(x [, n]) keep an exact value exact and of its type;
 * other values as SQLite's own functions give them. */
void
fn_abs(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Operand a = operand(argv[0]);
    if (result_opposite(ctx, a, true)) {
        return;
    }
    // Floats, text and blobs get here. The conversion to double is made on a copy, so the argument
    // stays as it was passed.
    sqlite3_value *n = sqlite3_value_dup(argv[0]);
    double x = n == nullptr ? 0.0 : sqlite3_value_double(n);
    sqlite3_value_free(n);
    sqlite3_result_double(ctx, std::fabs(x));
}

// An integer with no negative places comes back as it is, exact values and integers at negative
// places are rounded on their magnitude, and the rest goes through double. A missing second
// argument means 0 places; a NULL one gives NULL.
void
fn_round(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    Operand a = operand(argv[0]);
    int places = argc > 1 ? sqlite3_value_int(argv[1]) : 0;
    if (a.kind == Kind::Null || (argc > 1 && is_null(argv[1]))) {
        sqlite3_result_null(ctx);
        return;
    }
    if (a.kind == Kind::Int && places >= 0) {
        sqlite3_result_int64(ctx, a.i);
        return;
    }
    if (a.kind == Kind::Exact || a.kind == Kind::Int) {
        /* rounded half away from zero at `places`, the type kept */
        Decimal r, back;
        // Keeps -at within the powers that pow10 can form.
        int at = places < -kMaxDigits ? -kMaxDigits : places;
        bool ok = true;
        if (at >= a.d.scale) {
            r = a.d;
        } else if (at >= 0) {
            // Rounds and then scales back, so the number of places stays that of the type: 12.345
            // at 2 becomes 12.35 and is returned as 12.350.
            ok = rescale(a.d, at, true, r)
                 && rescale(r, a.d.scale, false, back);
            r = back;
        } else {
            // Left of the point, the magnitude is rounded to a multiple of unit: 1250 at -2 has
            // unit 100 and rem 50, and 50 * 2 >= 100 lifts 1200 to 1300. Cutting the fraction
            // first cannot change the outcome, as half a unit is a whole number.
            Decimal whole;
            ok = rescale(a.d, 0, false, whole);
            u128 unit = pow10(-at);
            u128 rem = whole.mag % unit;
            whole.mag -= rem;
            if (rem * 2 >= unit) {
                whole.mag += unit;
            }
            ok = ok && rescale(whole, a.d.scale, false, r);
        }
        DecType t = a.kind == Kind::Exact ? a.t : int_type(a.i);
        // A carry may need a digit that the type lacks: 9.99 as (3,2) rounded to one place would
        // be 10.00 and overflows.
        if (!ok || !fits(r, t)) {
            overflow(ctx);
            return;
        }
        if (a.kind == Kind::Int) {
            sqlite3_result_int64(ctx, money_units(r));
            return;
        }
        result_decimal(ctx, r, t);
        return;
    }
    sqlite3_value *n = sqlite3_value_dup(argv[0]);
    double x = n == nullptr ? 0.0 : sqlite3_value_double(n);
    sqlite3_value_free(n);
    // Scaling by 10^places brings the wanted place to the units, where std::round goes half away
    // from zero as the exact path does.
    double p = std::pow(10.0, places);
    sqlite3_result_double(ctx, std::round(x * p) / p);
}

/* kes_store(x, 'type'): a value written to a column of a numeric type, in
 * the form that column keeps: exact types in the text form, integers and
 * floats as SQLite's own. Refuses character data as the real server
 * refuses an implicit conversion of it. */
void
fn_store(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    sqlite3_value *v = argv[0];
    int cls = sqlite3_value_type(v);
    if (cls == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    Column col;
    // A type name that parse_type does not know leaves the value as it came.
    if (!parse_type(value_string(argv[1]), col)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    DecType t;
    if (dec_type_of(col, t)) {
        std::string out, error;
        // Implicit and without text_ok: lost digits give error 241 and plain text gives 257, while
        // text in the encoded form is still read.
        int rc = convert_decimal(v, t, true, false, out, error);
        if (rc != 0) {
            fail_function(ctx, rc, error);
            return;
        }
        sqlite3_result_text(
                ctx, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
        return;
    }
    Decimal d;
    DecType dt;
    // An exact value becomes a double for real and float; for the other types that get here it is
    // cut to a whole number, so 12.75 is stored as 12.
    if (cls == SQLITE_TEXT && decode_decimal(v, d, dt)) {
        if (col.type == SybType::Real || col.type == SybType::Float) {
            sqlite3_result_double(ctx, to_double(d));
            return;
        }
        Decimal whole;
        if (!rescale(d, 0, false, whole) || whole.mag > u128(INT64_MAX)) {
            overflow(ctx);
            return;
        }
        sqlite3_result_int64(ctx, money_units(whole));
        return;
    }
    // What is left of text did not decode as an exact value, and a blob has no implicit way into a
    // number.
    if (cls == SQLITE_TEXT || cls == SQLITE_BLOB) {
        fail_function(ctx, 257,
                implicit_conversion_text(
                        cls == SQLITE_BLOB ? "VARBINARY" : "VARCHAR",
                        upper_type_name(col)));
        return;
    }
    sqlite3_result_value(ctx, v);
}

/* sum() and avg(): exact over exact values, integers added as integers
 * (avg of integers stays SQLite's float), floats as floats. */
struct SumState {
    // Rows that took part in the sum; NULLs and refused values are not counted.
    int64_t count = 0;
    bool any_float = false, any_exact = false, overflowed = false;
    bool refused = false;
    // Three sums run side by side because the kind of the result is not known until the last row:
    // isum takes the integers, dsum the exact values and fsum both of these and the floats.
    int64_t isum = 0;
    bool ioverflow = false;
    double fsum = 0;
    Decimal dsum;
    DecType type;
};

/* SQLite's aggregate context is only 8-byte aligned, too little for the
 * 128-bit fields: it holds a pointer to the state instead. */
SumState *
sum_state(sqlite3_context *ctx, bool create)
{
    // Asked for 0 bytes, SQLite returns NULL if no row was stepped, so the final call can tell an
    // empty group without making a state. The memory comes zeroed, which makes *slot null until a
    // state is stored.
    auto **slot = static_cast<SumState **>(
            sqlite3_aggregate_context(ctx, create ? sizeof(SumState *) : 0));
    if (slot == nullptr) {
        return nullptr;
    }
    if (*slot == nullptr && create) {
        *slot = new (std::nothrow) SumState();
    }
    return *slot;
}

void
sum_step(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    SumState *st = sum_state(ctx, true);
    if (st == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    Operand o = operand(argv[0]);
    switch (o.kind) {
    case Kind::Null:
        return;
    case Kind::Text:
    case Kind::Blob:
        // The flag makes sum_result fail with 409 whatever the other rows hold.
        st->refused = true;
        return;
    case Kind::Float:
        st->any_float = true;
        st->fsum += o.f;
        break;
    case Kind::Int:
        st->fsum += double(o.i);
        // The flag stays set because isum has wrapped and later rows could bring it back into a
        // plausible range. fsum is not affected, so an average of integers still works.
        if (__builtin_add_overflow(st->isum, o.i, &st->isum)) {
            st->ioverflow = true;
        }
        break;
    case Kind::Exact:
        st->fsum += to_double(o.d);
        // The first exact value lends its type and scale. A later one of another type, or with
        // more places, widens the type by the rules of addition.
        if (!st->any_exact) {
            st->any_exact = true;
            st->type = o.t;
            st->dsum = Decimal();
            st->dsum.scale = o.d.scale;
        } else if (o.t.type != st->type.type || o.t.scale > st->type.scale) {
            st->type = result_type(
                    '+', Operand{Kind::Exact, 0, 0, st->dsum, st->type}, o);
        }
        {
            int s = st->dsum.scale > o.d.scale ? st->dsum.scale : o.d.scale;
            Decimal r;
            if (!add_exact(st->dsum, o.d, false, s, r)) {
                st->overflowed = true;
            } else {
                st->dsum = r;
            }
        }
        break;
    }
    st->count++;
}

void sum_result(sqlite3_context *ctx, const SumState *st, bool avg);

void
sum_final(sqlite3_context *ctx, bool avg)
{
    SumState *st = sum_state(ctx, false);
    // st is null for a group without rows; delete accepts that.
    sum_result(ctx, st, avg);
    delete st;
}

void
sum_result(sqlite3_context *ctx, const SumState *st, bool avg)
{
    // The order of the tests decides what wins: a refused value comes before an empty result, and
    // a float before the exact sum, so an overflow of dsum no longer matters once a float was
    // seen.
    if (st != nullptr && st->refused) {
        fail_function(ctx, 409,
                std::string("The ") + (avg ? "average" : "sum")
                        + " aggregate operation cannot take a varchar "
                          "datatype as an argument.");
        return;
    }
    if (st == nullptr || st->count == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    if (st->any_float) {
        sqlite3_result_double(
                ctx, avg ? st->fsum / double(st->count) : st->fsum);
        return;
    }
    if (!st->any_exact) {
        if (avg) {
            sqlite3_result_double(ctx, st->fsum / double(st->count));
        } else if (st->ioverflow) {
            overflow(ctx);
        } else {
            sqlite3_result_int64(ctx, st->isum);
        }
        return;
    }
    if (st->overflowed) {
        overflow(ctx);
        return;
    }
    /* Integers among exact values were left out of the exact sum. */
    Decimal total = st->dsum;
    if (st->isum != 0) {
        Decimal r;
        int s = total.scale;
        if (!add_exact(total, int_decimal(st->isum), false, s, r)) {
            overflow(ctx);
            return;
        }
        total = r;
    }
    DecType t = st->type;
    // A sum can outgrow the type of its rows, so both money types give money and the others get
    // the full 38 digits.
    if (is_money(t)) {
        t.type = SybType::Money;
        t.precision = 19;
        t.scale = 4;
    } else {
        t.precision = kMaxDigits;
    }
    Decimal r;
    if (avg) {
        /* the quotient at the sum's own scale */
        U256 num;
        num.lo = total.mag;
        u128 rem = 0;
        int k = t.scale - total.scale;
        if (k > 0 && !mul256(num, pow10(k))) {
            overflow(ctx);
            return;
        }
        // For numeric, 0.02 and 0.03 average to 0.025, cut to 0.02. For money, 0.0001 and 0.0002
        // give 3 / 2 = 1 with rem 1, and 1 * 2 >= 2 rounds it to 0.0002.
        U256 q = div256(num, u128(st->count), rem);
        if (is_money(t) && rem * 2 >= u128(st->count)) {
            q.lo++;
        }
        r.mag = q.lo;
        r.scale = t.scale;
        r.negative = total.negative && r.mag != 0;
    } else if (!rescale(total, t.scale, false, r)) {
        overflow(ctx);
        return;
    }
    if (!fits(r, t)) {
        overflow(ctx);
        return;
    }
    result_decimal(ctx, r, t);
}

void
fn_sum_final(sqlite3_context *ctx)
{
    sum_final(ctx, false);
}

void
fn_avg_final(sqlite3_context *ctx)
{
    sum_final(ctx, true);
}

} // namespace

// Adds when at least one operand is exact, and returns true once the function's result or its
// error is set. False means that nothing was done and the addition is left to the caller.
bool
decimal_plus(sqlite3_context *ctx, sqlite3_value *a, sqlite3_value *b)
{
    Operand x = operand(a), y = operand(b);
    if (x.kind != Kind::Exact && y.kind != Kind::Exact) {
        return false;
    }
    if (refuse_text(ctx, x, y)) {
        return true;
    }
    if (x.kind == Kind::Float || y.kind == Kind::Float) {
        sqlite3_result_double(ctx, as_double(x) + as_double(y));
        return true;
    }
    Operand out;
    ArithError err;
    if (!compute_exact('+', x, y, out, err)) {
        fail_function(ctx, err.number, err.text);
    } else {
        result_operand(ctx, out);
    }
    return true;
}

void
register_decimal_functions(sqlite3 *db)
{
    struct Fn {
        const char *name;
        int nargs;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
    };
    // abs and round take the names of SQLite's built-in functions and replace them on this
    // connection. The count of -1 lets kes_in accept a list of varying length.
    static const Fn fns[] = {{"kes_dec", 1, fn_dec}, {"kes_neg", 1, fn_neg},
            {"kes_cmp", 2, fn_cmp}, {"kes_store", 2, fn_store},
            {"kes_between", 3, fn_between}, {"kes_in", -1, fn_in},
            {"abs", 1, fn_abs}, {"round", 1, fn_round}, {"round", 2, fn_round}};
    for (const Fn &f : fns) {
        sqlite3_create_function_v2(db, f.name, f.nargs,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.fn, nullptr,
                nullptr, nullptr);
    }
    // ops and names run in step, '-' with kes_sub and so on. ops is static because SQLite keeps
    // the pointer as user data for as long as the function is registered.
    static const char ops[] = "-*/%";
    static const char *const names[] = {
            "kes_sub", "kes_mul", "kes_div", "kes_mod"};
    for (int i = 0; i < 4; i++) {
        sqlite3_create_function_v2(db, names[i], 2,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<char *>(ops + i),
                fn_arith, nullptr, nullptr, nullptr);
    }
    // Both aggregates share sum_step and differ in the final function, which sets the avg flag.
    sqlite3_create_function_v2(db, "kes_sum", 1, SQLITE_UTF8, nullptr, nullptr,
            sum_step, fn_sum_final, nullptr);
    sqlite3_create_function_v2(db, "kes_avg", 1, SQLITE_UTF8, nullptr, nullptr,
            sum_step, fn_avg_final, nullptr);
}

} // namespace standin
