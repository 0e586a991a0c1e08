/*
 * parse_column.cpp --
 *
 *	The conversion of one DB-Library value to Tcl text under the kesmsg
 *	conversion options, appended to the interpreter result as one list
 *	element. Every row and every return parameter passes through here.
 */

#include "kestrin.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <string_view>

/* Longest text, in bytes, of the nullvalue and dateformat options, of a
 * value converted through the conversion buffer and of a formatted date;
 * longer texts are cut, never at the middle of a UTF-8 character. */
constexpr std::size_t TEXT_LIMIT = 4095;

/* The conversion buffer: room for TEXT_LIMIT + 1 characters and a
 * terminator, because a byte string is converted in whole bytes (two
 * digits each) before it is cut to TEXT_LIMIT. */
constexpr std::size_t CONV_SIZE = TEXT_LIMIT + 2;

/* The formatted date: TEXT_LIMIT characters and a terminator. */
constexpr std::size_t DATE_SIZE = TEXT_LIMIT + 1;

/* The tokens of a dateformat template. */
enum class DateField {
    YEAR4,
    YEAR2,
    MONTH_NAME,
    MONTH_ABBREV,
    MONTH,
    DAY,
    HOUR,
    MINUTE,
    SECOND,
    DAY_OF_YEAR,
    DAY_OF_WEEK,
    MILLISECOND,
};

struct DateToken {
    std::string_view text; /* the token as it stands in the template */
    DateField field;       /* what replaces it */
};

/* Tried in this order at every position, so that the longer of two tokens
 * with a common start wins: YYYY before YY, MONTH before MON before MM. */
static constexpr std::array<DateToken, 12> DATE_TOKENS = {{
        {"YYYY", DateField::YEAR4},
        {"YY", DateField::YEAR2},
        {"MONTH", DateField::MONTH_NAME},
        {"MON", DateField::MONTH_ABBREV},
        {"MM", DateField::MONTH},
        {"DD", DateField::DAY},
        {"hh", DateField::HOUR},
        {"mm", DateField::MINUTE},
        {"ss", DateField::SECOND},
        {"dy", DateField::DAY_OF_YEAR},
        {"dw", DateField::DAY_OF_WEEK},
        {"ms", DateField::MILLISECOND},
}};

/* The row that parse_column_row is building, or null while the elements
 * go to the interpreter result. Saved and restored around every value,
 * because a trace run from a conversion report may convert values of its
 * own. */
static Tcl_DString *target_row = nullptr;

/* Where the object of the element appended to target_row goes, or null. */
static Tcl_Obj **target_element = nullptr;

/* Whether the own datetime text matches dbconvert's here: -1 before the
 * first datetime value, then 1 or 0. A locales file can give DB-Library
 * another date format, so the two are compared once on sample values. */
static int own_datetime = -1;

/*
 *----------------------------------------------------------------------
 *
 * need_space --
 *
 *	Whether a separating blank goes before the next element of a list
 *	text, by the rule Tcl_AppendElement follows: none at the start,
 *	after a run of open braces that starts the text, or after an
 *	unescaped white-space character.
 *
 *----------------------------------------------------------------------
 */

static bool
need_space(const char *start, Tcl_Size length)
{
    if (length == 0) {
        return false;
    }
    Tcl_Size i = length - 1;
    while (start[i] == '{') {
        if (i == 0) {
            return false;
        }
        i--;
    }
    if (static_cast<signed char>(start[i]) > ' ') {
        return true;
    }
    switch (start[i]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
        return i > 0 && start[i - 1] == '\\';
    default:
        return true;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * opens_list --
 *
 *	Whether an element appended to a list text would be the first of
 *	the list (nothing but blanks before it) or of a list nested in the
 *	braces that end the text.
 *
 *----------------------------------------------------------------------
 */

static bool
opens_list(const char *start, Tcl_Size length)
{
    Tcl_Size i = length;
    bool brace = false;
    while (i > 0 && start[i - 1] == '{') {
        i--;
        brace = true;
    }
    if (brace) {
        /* Braces that open an element open a nested list. */
        return !need_space(start, i);
    }
    while (i > 0 && start[i - 1] != '\0'
            && std::strchr(" \t\n\r\v\f", start[i - 1]) != nullptr
            && !(i > 1 && start[i - 2] == '\\')) {
        i--;
    }
    return i == 0;
}

/* Characters that never need quoting in a list element, wherever they
 * stand: letters, digits, bytes of UTF-8 sequences and this punctuation. */
static constexpr std::array<bool, 256> PLAIN_CHARS = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; c++) {
        plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                   || (c >= '0' && c <= '9') || c >= 0x80;
    }
    for (char c : std::string_view("-_.:,/+@%=!?*()'&<>|^~`")) {
        plain[static_cast<unsigned char>(c)] = true;
    }
    return plain;
}();

/* How a text stands in a list when nothing in it but plain characters and
 * blanks needs quoting: as it is (plain characters alone), in braces (at
 * least one blank), or neither (-1: Tcl's own scan decides). */
enum class PlainForm { None, AsIs, Braced };

static PlainForm
plain_form(const char *text, Tcl_Size *length)
{
    const char *p = text;
    bool blank = false;
    for (;; p++) {
        if (PLAIN_CHARS[static_cast<unsigned char>(*p)]) {
            continue;
        }
        if (*p != ' ') {
            break;
        }
        blank = true;
    }
    if (*p != '\0' || p == text) {
        return PlainForm::None;
    }
    *length = p - text;
    return blank ? PlainForm::Braced : PlainForm::AsIs;
}

/*
 *----------------------------------------------------------------------
 *
 * append_quoted --
 *
 *	Appends to `out` the element `text` as it goes after the list text
 *	`before` of `used` bytes: the separator that text needs, then the
 *	element quoted. A text of plain characters alone is copied as it
 *	is, and one of plain characters and blanks put in braces, which is
 *	what Tcl's quoting makes of them. `before` may lie in
 *	`out`: it is read before `out` grows.
 *
 * Results:
 *	The length of text, in bytes.
 *
 *----------------------------------------------------------------------
 */

static std::size_t
append_quoted(
        Tcl_DString *out, const char *before, Tcl_Size used, const char *text)
{
    Tcl_Size plain = 0;
    PlainForm form = plain_form(text, &plain);
    bool space = need_space(before, used);
    Tcl_Size old = Tcl_DStringLength(out);
    if (form != PlainForm::None) {
        /* One growth of the string, then the bytes written in place. */
        bool braced = form == PlainForm::Braced;
        Tcl_DStringSetLength(
                out, old + plain + (space ? 1 : 0) + (braced ? 2 : 0));
        char *p = Tcl_DStringValue(out) + old;
        if (space) {
            *p++ = ' ';
        }
        if (braced) {
            *p++ = '{';
        }
        std::memcpy(p, text, static_cast<std::size_t>(plain));
        if (braced) {
            p[plain] = '}';
        }
        return static_cast<std::size_t>(plain);
    }
    int flags = 0;
    Tcl_Size length = static_cast<Tcl_Size>(std::strlen(text));
    Tcl_Size room = Tcl_ScanCountedElement(text, length, &flags);
    if (!opens_list(before, used)) {
        flags |= TCL_DONT_QUOTE_HASH;
    }
    if (space) {
        Tcl_DStringAppend(out, " ", 1);
        old++;
    }
    Tcl_DStringSetLength(out, old + room);
    Tcl_Size written = Tcl_ConvertCountedElement(
            text, length, Tcl_DStringValue(out) + old, flags);
    Tcl_DStringSetLength(out, old + written);
    return static_cast<std::size_t>(length);
}

/*
 *----------------------------------------------------------------------
 *
 * append_row_element, append_element --
 *
 *	Append text as a list element: append_row_element to a list text in
 *	a dynamic string, append_element to the interpreter result. Both
 *	follow Tcl 8.6's Tcl_AppendElement: a separating blank where
 *	need_space asks for one, and a leading '#' quoted only where the
 *	element opens the list or a list nested in braces, so that it
 *	cannot read as a comment (opens_list). Tcl 9's Tcl_AppendElement
 *	quotes every leading '#'; the texts here are the same on every Tcl.
 *
 *----------------------------------------------------------------------
 */

std::size_t
append_row_element(Tcl_Interp *, Tcl_DString *row, const char *text)
{
    return append_quoted(
            row, Tcl_DStringValue(row), Tcl_DStringLength(row), text);
}

void
append_element(Tcl_Interp *interp, const char *text)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        result = Tcl_DuplicateObj(result);
        Tcl_SetObjResult(interp, result);
    }
    Tcl_Size used = 0;
    const char *before = Tcl_GetStringFromObj(result, &used);
    DString piece;
    append_quoted(piece.get(), before, used, text);
    Tcl_AppendToObj(result, Tcl_DStringValue(piece.get()),
            Tcl_DStringLength(piece.get()));
}

/*
 *----------------------------------------------------------------------
 *
 * emit --
 *
 *	Hands one element on: to the row being built, or to the interpreter
 *	result.
 *
 *----------------------------------------------------------------------
 */

static void
emit(Tcl_Interp *interp, const char *text)
{
    if (target_row != nullptr) {
        std::size_t length = append_row_element(interp, target_row, text);
        if (target_element != nullptr) {
            Tcl_Obj *shared = shared_text(interp, text, length);
            *target_element = shared != nullptr
                                      ? shared
                                      : Tcl_NewStringObj(text,
                                              static_cast<Tcl_Size>(length));
        }
    } else {
        append_element(interp, text);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * read_option --
 *
 *	Reads one conversion option from kesmsg. Every option read of the
 *	conversion goes through here; an unset element reads as "".
 *
 *----------------------------------------------------------------------
 */

static const char *
read_option(Tcl_Interp *interp, const char *name)
{
    return get_kesmsg(interp, name);
}

/*
 *----------------------------------------------------------------------
 *
 * whole_characters --
 *
 *	The length of the longest start of text[0..length) that does not end
 *	inside a UTF-8 character, so that a cut text stays well formed.
 *
 *----------------------------------------------------------------------
 */

static std::size_t
whole_characters(const char *text, std::size_t length)
{
    /* A character is at most four bytes: a lead byte and up to three
     * continuation bytes (10xxxxxx). */
    std::size_t start = length;
    int continuation = 0;
    while (start > 0 && continuation < 3
            && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        start--;
        continuation++;
    }
    if (start == 0) {
        return length;
    }
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    int need = 1;
    if ((lead & 0xE0) == 0xC0) {
        need = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 4;
    }
    return continuation + 1 < need ? start - 1 : length;
}

/*
 *----------------------------------------------------------------------
 *
 * cut_text --
 *
 *	Cuts the terminated text in buf to at most `limit` bytes of whole
 *	characters.
 *
 *----------------------------------------------------------------------
 */

static void
cut_text(char *buf, std::size_t limit)
{
    std::size_t length = std::strlen(buf);
    if (length > limit) {
        buf[whole_characters(buf, limit)] = '\0';
    }
}

/*
 *----------------------------------------------------------------------
 *
 * append_null --
 *
 *	The element of a NULL value: the per-type default under nullvalue
 *	"default", otherwise the nullvalue text itself.
 *
 *----------------------------------------------------------------------
 */

static int
append_null(Tcl_Interp *interp, int datatype)
{
    const char *nullvalue = read_option(interp, MSG_NULLVALUE);
    if (std::strcmp(nullvalue, "default") == 0) {
        switch (datatype) {
        case SYBINT1:
        case SYBINT2:
        case SYBINT4:
        case SYBINT8:
        case SYBREAL:
        case SYBFLT8:
        case SYBMONEY:
        case SYBMONEY4:
        case SYBDECIMAL:
        case SYBNUMERIC:
            emit(interp, "0");
            break;
        default:
            emit(interp, "");
            break;
        }
        return 1;
    }
    std::size_t length = std::strlen(nullvalue);
    if (length <= TEXT_LIMIT) {
        emit(interp, nullvalue);
        return 1;
    }
    char buf[CONV_SIZE];
    std::size_t keep = whole_characters(nullvalue, TEXT_LIMIT);
    std::memcpy(buf, nullvalue, keep);
    buf[keep] = '\0';
    emit(interp, buf);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * convert_text --
 *
 *	TEXT and IMAGE: at most maxtext characters of the value, an image as
 *	two lower-case hexadecimal digits per byte.
 *
 * Results:
 *	1, or 0 with the error in the interpreter result when the buffer
 *	cannot be had.
 *
 *----------------------------------------------------------------------
 */

static int
convert_text(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data)
{
    int maxtext = leading_integer(read_option(interp, MSG_MAXTEXT));
    if (maxtext < 0) {
        maxtext = 0;
    }
    /* dbconvert cannot cut: with a length it fails on a longer text, and
     * with -1 it writes the whole text. So only the bytes that can show
     * are converted, into a buffer sized for them. */
    int source = 0;
    std::size_t size = 0;
    if (datatype == SYBIMAGE) {
        int bytes = maxtext / 2 + maxtext % 2;
        source = length < bytes ? length : bytes;
        size = 2 * static_cast<std::size_t>(source) + 1;
    } else {
        source = length < maxtext ? length : maxtext;
        size = static_cast<std::size_t>(source) + 1;
    }
    TclBlock block(Tcl_AttemptAlloc(static_cast<unsigned int>(size)));
    char *buf = static_cast<char *>(block.get());
    if (buf == nullptr) {
        set_result(
                interp, "parse_column cannot malloc memory for TEXT or IMAGE");
        return 0;
    }
    buf[0] = '\0';
    dbconvert(dbproc, datatype, data, source, SYBCHAR,
            reinterpret_cast<BYTE *>(buf), -1);
    /* An odd maxtext shows the first digit of the last byte. A text cut
     * here or by the server's text size keeps whole characters only. */
    cut_text(buf, static_cast<std::size_t>(maxtext));
    if (datatype != SYBIMAGE && length >= maxtext) {
        buf[whole_characters(buf, std::strlen(buf))] = '\0';
    }
    emit(interp, buf);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * format_field --
 *
 *	The text of one date token, into a token buffer of `size` bytes.
 *
 *----------------------------------------------------------------------
 */

static void
format_field(DBPROCESS *dbproc, DateField field, const DBDATEREC &rec,
        char *buf, std::size_t size)
{
    /* FreeTDS refuses a null language; any text selects its names. */
    static char language[] = "";
    int number = 0;
    const char *pattern = "%02d";
    switch (field) {
    case DateField::YEAR4:
        number = rec.dateyear;
        pattern = "%04d";
        break;
    case DateField::YEAR2:
        number = rec.dateyear % 100;
        break;
    case DateField::MONTH_NAME:
    case DateField::MONTH_ABBREV: {
        const char *name = dbmonthname(dbproc, language, rec.datemonth + 1,
                field == DateField::MONTH_ABBREV ? 1 : 0);
        std::snprintf(buf, size, "%s", name != nullptr ? name : "");
        return;
    }
    case DateField::MONTH:
        number = rec.datemonth + 1;
        break;
    case DateField::DAY:
        number = rec.datedmonth;
        break;
    case DateField::HOUR:
        number = rec.datehour;
        break;
    case DateField::MINUTE:
        number = rec.dateminute;
        break;
    case DateField::SECOND:
        number = rec.datesecond;
        break;
    case DateField::DAY_OF_YEAR:
        number = rec.datedyear;
        pattern = "%03d";
        break;
    case DateField::DAY_OF_WEEK:
        number = rec.datedweek + 1;
        break;
    case DateField::MILLISECOND:
        number = rec.datemsecond;
        pattern = "%03d";
        break;
    }
    std::snprintf(buf, size, pattern, number);
}

/*
 *----------------------------------------------------------------------
 *
 * convert_date --
 *
 *	SYBDATETIME, SYBDATETIME4 and the date and datetime2 types of the
 *	SQL Server family under a dateformat template: each token
 *	of the template is replaced by its part of the date, every other
 *	character is copied.
 *
 * Results:
 *	1, or 0 with the error in the interpreter result when the output
 *	buffer cannot be had.
 *
 *----------------------------------------------------------------------
 */

static int
convert_date(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data, const char *dateformat)
{
    /* The template is copied: the conversion calls below may report to
     * kesmsg, and a trace there could change the element under us. */
    char format[CONV_SIZE];
    std::size_t format_length = std::strlen(dateformat);
    if (format_length > TEXT_LIMIT) {
        format_length = whole_characters(dateformat, TEXT_LIMIT);
    }
    std::memcpy(format, dateformat, format_length);
    format[format_length] = '\0';

    TclBlock block(Tcl_AttemptAlloc(DATE_SIZE));
    char *out = static_cast<char *>(block.get());
    if (out == nullptr) {
        set_result(interp, "parse_column cannot malloc memory for date format");
        return 0;
    }

    DBDATEREC rec;
    std::memset(&rec, 0, sizeof rec);
    if (datatype == SYBMSDATE || datatype == SYBMSDATETIME2) {
        /* DB-Library cracks these to nanoseconds; the template shows
         * milliseconds, cut as a datetime's are. */
        DBDATETIMEALL all;
        std::memset(&all, 0, sizeof all);
        std::memcpy(&all, data,
                std::min(sizeof all, static_cast<std::size_t>(length)));
        DBDATEREC2 rec2;
        std::memset(&rec2, 0, sizeof rec2);
        dbanydatecrack(dbproc, &rec2, datatype, &all);
        rec.dateyear = rec2.dateyear;
        rec.quarter = rec2.quarter;
        rec.datemonth = rec2.datemonth;
        rec.datedmonth = rec2.datedmonth;
        rec.datedyear = rec2.datedyear;
        rec.datedweek = rec2.datedweek;
        rec.datehour = rec2.datehour;
        rec.dateminute = rec2.dateminute;
        rec.datesecond = rec2.datesecond;
        rec.datemsecond = rec2.datensecond / 1000000;
    } else {
        DBDATETIME value = {0, 0};
        if (datatype == SYBDATETIME4) {
            if (dbconvert(dbproc, SYBDATETIME4, data, length, SYBDATETIME,
                        reinterpret_cast<BYTE *>(&value), sizeof value)
                    <= 0) {
                emit(interp, "");
                return 1;
            }
        } else if (length >= static_cast<int>(sizeof value)) {
            std::memcpy(&value, data, sizeof value);
        }
        dbdatecrack(dbproc, &rec, &value);
    }

    std::size_t used = 0;
    bool cut = false;
    char token[32];
    for (std::size_t pos = 0; pos < format_length;) {
        std::string_view rest(format + pos, format_length - pos);
        const char *piece = format + pos;
        std::size_t piece_length = 1;
        std::size_t advance = 1;
        for (const DateToken &candidate : DATE_TOKENS) {
            if (rest.substr(0, candidate.text.size()) == candidate.text) {
                format_field(dbproc, candidate.field, rec, token, sizeof token);
                piece = token;
                piece_length = std::strlen(token);
                advance = candidate.text.size();
                break;
            }
        }
        if (used + piece_length > TEXT_LIMIT) {
            piece_length = TEXT_LIMIT - used;
            cut = true;
        }
        std::memcpy(out + used, piece, piece_length);
        used += piece_length;
        pos += advance;
        if (cut) {
            break;
        }
    }
    if (cut) {
        used = whole_characters(out, used);
    }
    out[used] = '\0';
    emit(interp, out);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * own_integer, own_bit, own_numeric, own_money, own_datetime_text,
 * own_double_text --
 *
 *	The conversions that every row of a typical result needs, done here
 *	instead of in dbconvert, which allocates and formats through
 *	sprintf for each value. Each gives exactly dbconvert's text (the
 *	differential unit test compares them over many values) and declines
 *	anything unusual, a value of an unexpected length above all, which
 *	then goes to dbconvert as before.
 *
 * Results:
 *	true with the text in buf (at least 64 bytes), or false.
 *
 *----------------------------------------------------------------------
 */

bool
own_integer(int datatype, int length, const BYTE *data, char *buf)
{
    long long value = 0;
    if (datatype == SYBINT1 && length == 1) {
        value = data[0];
    } else if (datatype == SYBINT2 && length == 2) {
        DBSMALLINT v = 0;
        std::memcpy(&v, data, sizeof v);
        value = v;
    } else if (datatype == SYBINT4 && length == 4) {
        DBINT v = 0;
        std::memcpy(&v, data, sizeof v);
        value = v;
    } else if (datatype == SYBINT8 && length == 8) {
        DBBIGINT v = 0;
        std::memcpy(&v, data, sizeof v);
        value = v;
    } else {
        return false;
    }
    *std::to_chars(buf, buf + 32, value).ptr = '\0';
    return true;
}

bool
own_bit(int datatype, int length, const BYTE *data, char *buf)
{
    if ((datatype != SYBBIT && datatype != SYBBITN) || length != 1) {
        return false;
    }
    buf[0] = data[0] != 0 ? '1' : '0';
    buf[1] = '\0';
    return true;
}

bool
own_numeric(int datatype, int length, const BYTE *data, char *buf)
{
    /* DB-Library's text of a DBNUMERIC: a '-' when the sign byte is 1,
     * the big-endian magnitude in decimal, a point before the last
     * `scale` digits and a "0." before digits that are all fraction.
     * Precisions up to 38 fit 128 bits; others go to dbconvert. */
    static const unsigned char bytes_per_prec[39] = {1, 2, 2, 3, 3, 4, 4, 4, 5,
            5, 6, 6, 6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13,
            14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
    if ((datatype != SYBNUMERIC && datatype != SYBDECIMAL)
            || length != static_cast<int>(sizeof(DBNUMERIC))) {
        return false;
    }
    unsigned precision = data[0];
    unsigned scale = data[1];
    if (precision < 1 || precision > 38 || scale > precision) {
        return false;
    }
    const BYTE *array = data + 2;
    __extension__ typedef unsigned __int128 Magnitude;
    Magnitude magnitude = 0;
    for (unsigned i = 1; i < bytes_per_prec[precision]; i++) {
        magnitude = (magnitude << 8) | array[i];
    }
    char *p = buf;
    if (array[0] == 1) {
        *p++ = '-';
    }
    char digits[48];
    char *end = digits + sizeof digits;
    char *d = end;
    while (magnitude != 0) {
        /* Nineteen digits at a time keep the divisions 64-bit. */
        constexpr std::uint64_t chunk = 10000000000000000000ull;
        std::uint64_t part = static_cast<std::uint64_t>(magnitude % chunk);
        magnitude /= chunk;
        for (int k = 0; k < 19 && (part != 0 || magnitude != 0); k++) {
            *--d = static_cast<char>('0' + part % 10);
            part /= 10;
        }
    }
    unsigned count = static_cast<unsigned>(end - d);
    if (count == 0) {
        *p++ = '0';
        if (scale > 0) {
            *p++ = '.';
            std::memset(p, '0', scale);
            p += scale;
        }
    } else if (count <= scale) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', scale - count);
        p += scale - count;
        std::memcpy(p, d, count);
        p += count;
    } else {
        std::memcpy(p, d, count - scale);
        p += count - scale;
        if (scale > 0) {
            *p++ = '.';
            std::memcpy(p, d + count - scale, scale);
            p += scale;
        }
    }
    *p = '\0';
    return true;
}

/* Writes n as exactly `digits` decimal digits, zero-padded. */
static char *
put_digits(char *p, unsigned n, int digits)
{
    for (int i = digits - 1; i >= 0; i--) {
        p[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return p + digits;
}

bool
own_money(int datatype, int length, const BYTE *data, char *buf)
{
    /* DB-Library's text: a sign, the whole units, a point and four
     * decimals, from the value in ten-thousandths. */
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (datatype == SYBMONEY && length == 8) {
        DBMONEY m;
        std::memcpy(&m, data, sizeof m);
        std::uint64_t bits =
                (static_cast<std::uint64_t>(static_cast<DBUINT>(m.mnyhigh))
                        << 32)
                | m.mnylow;
        negative = (bits >> 63) != 0;
        magnitude = negative ? ~bits + 1 : bits;
    } else if (datatype == SYBMONEY4 && length == 4) {
        DBMONEY4 m;
        std::memcpy(&m, data, sizeof m);
        negative = m.mny4 < 0;
        std::uint32_t bits = static_cast<std::uint32_t>(m.mny4);
        magnitude = negative ? static_cast<std::uint32_t>(~bits + 1) : bits;
    } else {
        return false;
    }
    char *p = buf;
    if (negative) {
        *p++ = '-';
    }
    p = std::to_chars(p, buf + 40, magnitude / 10000).ptr;
    *p++ = '.';
    p = put_digits(p, static_cast<unsigned>(magnitude % 10000), 4);
    *p = '\0';
    return true;
}

/* Two characters of a day or a 12-hour clock hour, blank-padded, as
 * FreeTDS writes them for %e and %l. */
static char *
put_two(char *p, int n)
{
    n = n < 1 ? 1 : n > 31 ? 31 : n;
    p[0] = n < 10 ? ' ' : static_cast<char>('0' + n / 10);
    p[1] = static_cast<char>('0' + n % 10);
    return p + 2;
}

/* The datetime text of FreeTDS's default format, "%b %e %Y %l:%M:%S:%z%p"
 * with milliseconds for %z, from its own calendar arithmetic. The month
 * and AM/PM names come from the current LC_TIME, as strftime's do. */
static bool
format_datetime(int days, unsigned ticks, char *buf)
{
    /* The datetime range; other values are left to dbconvert. */
    if (days < -53690 || days > 2958463 || ticks >= 300u * 86400u) {
        return false;
    }
    unsigned fraction = ((ticks % 300) * 1000 + 150) / 300;
    unsigned t = ticks / 300;
    unsigned second = t % 60;
    t /= 60;
    int l = days + (146038 + 146097 * 4);
    int n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    int i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4;
    l += 31;
    int j = (80 * l) / 2447;
    int day = l - (2447 * j) / 80;
    l = j / 11;
    int month = j + 1 - 12 * l;
    int year = 100 * (n - 1) + i + l;
    unsigned hour = t / 60;
    unsigned minute = t % 60;
    if (year < 1000 || year > 9999 || month < 0 || month > 11) {
        return false;
    }
    const char *month_name = nl_langinfo(static_cast<nl_item>(ABMON_1 + month));
    const char *ampm = nl_langinfo(hour > 11 ? PM_STR : AM_STR);
    std::size_t month_length = std::strlen(month_name);
    std::size_t ampm_length = std::strlen(ampm);
    /* FreeTDS formats into 64 bytes; a longer text is not ours to make. */
    if (month_length + ampm_length + 22 > 63) {
        return false;
    }
    char *p = buf;
    std::memcpy(p, month_name, month_length);
    p += month_length;
    *p++ = ' ';
    p = put_two(p, day);
    *p++ = ' ';
    p = put_digits(p, static_cast<unsigned>(year), 4);
    *p++ = ' ';
    p = put_two(p, static_cast<int>((hour + 11u) % 12u + 1));
    *p++ = ':';
    p = put_digits(p, minute, 2);
    *p++ = ':';
    p = put_digits(p, second, 2);
    *p++ = ':';
    p = put_digits(p, fraction, 3);
    std::memcpy(p, ampm, ampm_length + 1);
    return true;
}

/* The own text of a datetime value, whatever dbconvert would make of it
 * here: false unless the sample comparison found the formats equal. */
static bool
datetime_by_value(int datatype, int length, const BYTE *data, char *buf)
{
    if (datatype == SYBDATETIME && length == 8) {
        DBDATETIME v;
        std::memcpy(&v, data, sizeof v);
        return format_datetime(v.dtdays, static_cast<unsigned>(v.dttime), buf);
    }
    if (datatype == SYBDATETIME4 && length == 4) {
        DBDATETIME4 v;
        std::memcpy(&v, data, sizeof v);
        return format_datetime(v.days, v.minutes * 18000u, buf);
    }
    return false;
}

bool
own_datetime_text(int datatype, int length, const BYTE *data, char *buf)
{
    if (own_datetime < 0) {
        /* Samples across the fields that vary in width: one- and
         * two-digit days and hours, AM and PM, noon and midnight. */
        static const DBDATETIME samples[] = {
                {38046, 7650037},
                {0, 0},
                {-53690, 25919999},
                {2958463, 12960000},
                {36524, 22463700},
        };
        own_datetime = 1;
        for (const DBDATETIME &sample : samples) {
            char own[64];
            char theirs[64];
            theirs[0] = '\0';
            const BYTE *bytes = reinterpret_cast<const BYTE *>(&sample);
            dbconvert(nullptr, SYBDATETIME, bytes, sizeof sample, SYBCHAR,
                    reinterpret_cast<BYTE *>(theirs), -1);
            if (!datetime_by_value(SYBDATETIME, sizeof sample, bytes, own)
                    || std::strcmp(own, theirs) != 0) {
                own_datetime = 0;
                break;
            }
        }
    }
    return own_datetime == 1 && datetime_by_value(datatype, length, data, buf);
}

bool
own_double_text(const char *format, double value, char *buf, std::size_t size)
{
    /* The formats kessql sets ("%.Ng") and the initial "%g". */
    int precision = 6;
    if (std::strcmp(format, "%g") != 0) {
        if (format[0] != '%' || format[1] != '.' || format[2] < '1'
                || format[2] > '9') {
            return false;
        }
        precision = format[2] - '0';
        const char *rest = format + 3;
        if (*rest >= '0' && *rest <= '9') {
            precision = precision * 10 + (*rest - '0');
            rest++;
        }
        /* Beyond 17 digits a double has nothing more to show. */
        if (rest[0] != 'g' || rest[1] != '\0' || precision > 17) {
            return false;
        }
    }
    /* printf writes the locale's decimal point; to_chars writes '.'. */
    const char *radix = nl_langinfo(RADIXCHAR);
    if (!std::isfinite(value) || radix[0] != '.' || radix[1] != '\0') {
        return false;
    }
    std::to_chars_result r = std::to_chars(
            buf, buf + size - 1, value, std::chars_format::general, precision);
    if (r.ec != std::errc()) {
        return false;
    }
    *r.ptr = '\0';
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * convert_float --
 *
 *	SYBREAL and SYBFLT8, printed with the slot's float_format; a text
 *	without '.' or 'e' gets ".0", so it still reads as floating point.
 *
 *----------------------------------------------------------------------
 */

static void
convert_float(Tcl_Interp *interp, ConnSlot &slot, int datatype, int length,
        const BYTE *data)
{
    double value = 0.0;
    if (datatype == SYBFLT8 && length == 8) {
        std::memcpy(&value, data, sizeof value);
    } else if (datatype == SYBREAL && length == 4) {
        float single = 0.0f;
        std::memcpy(&single, data, sizeof single);
        value = single;
    } else if (dbconvert(slot.dbproc, datatype, data, length, SYBFLT8,
                       reinterpret_cast<BYTE *>(&value), -1)
               <= 0) {
        emit(interp, "");
        return;
    }
    char buf[CONV_SIZE];
    if (!own_double_text(slot.float_format, value, buf, sizeof buf)) {
        std::snprintf(buf, sizeof buf, slot.float_format, value);
    }
    if (std::strchr(buf, '.') == nullptr && std::strchr(buf, 'e') == nullptr) {
        std::strcat(buf, ".0");
    }
    emit(interp, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * convert_money --
 *
 *	SYBMONEY and SYBMONEY4: DB-Library's text, with ".00" when it has no
 *	point.
 *
 *----------------------------------------------------------------------
 */

static void
convert_money(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data)
{
    char buf[CONV_SIZE];
    buf[0] = '\0';
    if (!own_money(datatype, length, data, buf)) {
        dbconvert(dbproc, datatype, data, length, SYBCHAR,
                reinterpret_cast<BYTE *>(buf), -1);
    }
    if (buf[0] != '\0' && std::strchr(buf, '.') == nullptr) {
        std::strcat(buf, ".00");
    }
    emit(interp, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * long_value_limit --
 *
 *	How many characters of a character or byte-string value longer than
 *	the conversion buffer can show: kesmsg(maxtext), as for text and
 *	image, but never fewer than the conversion buffer holds, so that a
 *	value that always arrived whole still does.
 *
 *----------------------------------------------------------------------
 */

static std::size_t
long_value_limit(Tcl_Interp *interp)
{
    int maxtext = leading_integer(read_option(interp, MSG_MAXTEXT));
    return maxtext > static_cast<int>(TEXT_LIMIT)
                   ? static_cast<std::size_t>(maxtext)
                   : TEXT_LIMIT;
}

/*
 *----------------------------------------------------------------------
 *
 * convert_char --
 *
 *	SYBCHAR and SYBVARCHAR: with fixedchar "yes" the full stored text,
 *	trailing blanks included; otherwise DB-Library's null-terminated
 *	form, which drops them. A value longer than the conversion buffer
 *	(a varchar(max), say) is converted in a buffer of its own, up to
 *	long_value_limit characters.
 *
 * Results:
 *	1, or 0 with the error in the interpreter result when that buffer
 *	cannot be had.
 *
 *----------------------------------------------------------------------
 */

static int
convert_char(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data)
{
    char small[CONV_SIZE];
    std::size_t limit = TEXT_LIMIT;
    if (static_cast<std::size_t>(length) > TEXT_LIMIT) {
        limit = long_value_limit(interp);
    }
    /* Only the part of a long value that can show is converted. */
    int source = static_cast<std::size_t>(length) < limit
                         ? length
                         : static_cast<int>(limit);
    TclBlock block(
            static_cast<std::size_t>(source) > TEXT_LIMIT
                    ? Tcl_AttemptAlloc(static_cast<unsigned int>(source) + 1)
                    : nullptr);
    char *buf = small;
    if (static_cast<std::size_t>(source) > TEXT_LIMIT) {
        buf = static_cast<char *>(block.get());
        if (buf == nullptr) {
            set_result(interp,
                    "parse_column cannot malloc memory for a long value");
            return 0;
        }
    }
    if (std::strcmp(read_option(interp, MSG_FIXEDCHAR), "yes") == 0) {
        std::memset(buf, 0, static_cast<std::size_t>(source) + 1);
        dbconvert(dbproc, datatype, data, source, SYBCHAR,
                reinterpret_cast<BYTE *>(buf), source);
    } else {
        /* dbconvert's null-terminated form: trailing blanks dropped, then
         * the text ends at its first zero byte, if any. */
        std::size_t kept = static_cast<std::size_t>(source);
        while (kept > 0 && data[kept - 1] == ' ') {
            kept--;
        }
        const void *zero = kept > 0 ? std::memchr(data, 0, kept) : nullptr;
        if (zero != nullptr) {
            kept = static_cast<std::size_t>(
                    static_cast<const BYTE *>(zero) - data);
        }
        std::memcpy(buf, data, kept);
        buf[kept] = '\0';
    }
    if (length > source) {
        buf[whole_characters(buf, std::strlen(buf))] = '\0';
    }
    emit(interp, buf);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * convert_long_binary --
 *
 *	SYBBINARY and SYBVARBINARY values whose hexadecimal text would not
 *	fit the conversion buffer (a varbinary(max), say): two digits per
 *	byte, up to long_value_limit digits, in a buffer of their own.
 *
 * Results:
 *	1, or 0 with the error in the interpreter result when that buffer
 *	cannot be had.
 *
 *----------------------------------------------------------------------
 */

static int
convert_long_binary(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype,
        int length, const BYTE *data)
{
    std::size_t limit = long_value_limit(interp);
    std::size_t bytes = (limit + 1) / 2;
    int source = static_cast<std::size_t>(length) < bytes
                         ? length
                         : static_cast<int>(bytes);
    TclBlock block(Tcl_AttemptAlloc(2 * static_cast<unsigned int>(source) + 1));
    char *buf = static_cast<char *>(block.get());
    if (buf == nullptr) {
        set_result(
                interp, "parse_column cannot malloc memory for a long value");
        return 0;
    }
    buf[0] = '\0';
    dbconvert(dbproc, datatype, data, source, SYBCHAR,
            reinterpret_cast<BYTE *>(buf), -1);
    cut_text(buf, limit);
    emit(interp, buf);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * general_source_length --
 *
 *	How many bytes of a value the general rule converts. dbconvert with
 *	-1 has no bound, so a value whose text could pass the conversion
 *	buffer is cut first: character strings give one character per byte,
 *	byte strings two, and any type not known here is allowed four.
 *	Fixed-size types give short texts and are converted whole.
 *
 *----------------------------------------------------------------------
 */

static int
general_source_length(int datatype, int length)
{
    std::size_t limit = TEXT_LIMIT / 4;
    switch (datatype) {
    case SYBINT1:
    case SYBINT2:
    case SYBINT4:
    case SYBINT8:
    case SYBBIT:
    case SYBBITN:
    case SYBDECIMAL:
    case SYBNUMERIC:
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATE:
    case SYBTIME:
    case SYBBIGDATETIME:
    case SYBBIGTIME:
        return length;
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNVARCHAR:
    case SYBNTEXT:
        limit = TEXT_LIMIT;
        break;
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
        limit = (TEXT_LIMIT + 1) / 2;
        break;
    default:
        break;
    }
    return static_cast<std::size_t>(length) < limit ? length
                                                    : static_cast<int>(limit);
}

/*
 *----------------------------------------------------------------------
 *
 * convert_general --
 *
 *	Every other type, and dates under an empty dateformat: DB-Library's
 *	own null-terminated text of the value.
 *
 *----------------------------------------------------------------------
 */

static void
convert_general(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data)
{
    char buf[CONV_SIZE];
    buf[0] = '\0';
    if (own_integer(datatype, length, data, buf)
            || own_numeric(datatype, length, data, buf)
            || own_bit(datatype, length, data, buf)
            || own_datetime_text(datatype, length, data, buf)) {
        emit(interp, buf);
        return;
    }
    dbconvert(dbproc, datatype, data, general_source_length(datatype, length),
            SYBCHAR, reinterpret_cast<BYTE *>(buf), -1);
    cut_text(buf, TEXT_LIMIT);
    emit(interp, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * convert_offset --
 *
 *	A datetimeoffset: DB-Library's text of its local time, then its
 *	offset from UTC as +hh:mm, which DB-Library's text leaves out and
 *	without which the value names no instant.
 *
 *----------------------------------------------------------------------
 */

static void
convert_offset(
        Tcl_Interp *interp, DBPROCESS *dbproc, int length, const BYTE *data)
{
    char buf[CONV_SIZE];
    buf[0] = '\0';
    dbconvert(dbproc, SYBMSDATETIMEOFFSET, data,
            general_source_length(SYBMSDATETIMEOFFSET, length), SYBCHAR,
            reinterpret_cast<BYTE *>(buf), -1);
    DBDATETIMEALL value;
    std::memset(&value, 0, sizeof value);
    if (buf[0] != '\0' && length >= static_cast<int>(sizeof value)) {
        std::memcpy(&value, data, sizeof value);
    }
    if (value.has_offset) {
        int minutes = value.offset < 0 ? -value.offset : value.offset;
        std::size_t used = std::strlen(buf);
        std::snprintf(buf + used, sizeof buf - used, " %c%02d:%02d",
                value.offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    }
    emit(interp, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * parse_column --
 *
 *	Turns one value (a column of the current row or compute row, or a
 *	return parameter) into text under the kesmsg options and appends it
 *	to the interpreter result as one list element.
 *
 * Results:
 *	1 when the element was appended; 0 when a buffer could not be had,
 *	with the interpreter result replaced by the error.
 *
 * Side effects:
 *	A conversion that DB-Library refuses is reported through the error
 *	handler into kesmsg and gives an empty element.
 *
 *----------------------------------------------------------------------
 */

static int parse_value(Tcl_Interp *interp, int slot_index, int datatype,
        int length, const BYTE *data);

int
parse_column(Tcl_Interp *interp, int slot_index, int datatype, int length,
        const BYTE *data)
{
    Tcl_DString *saved = target_row;
    Tcl_Obj **saved_element = target_element;
    target_row = nullptr;
    target_element = nullptr;
    int rc = parse_value(interp, slot_index, datatype, length, data);
    target_row = saved;
    target_element = saved_element;
    return rc;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_column_row --
 *
 *	parse_column for a row being built in a dynamic string: the element
 *	goes to the end of `row` as parse_column would append it to an
 *	interpreter result holding the same text, and, when `element` is
 *	not null, its object (no reference held) is stored there. The
 *	interpreter result must be empty; on failure it holds the error, as
 *	with parse_column.
 *
 *----------------------------------------------------------------------
 */

int
parse_column_row(Tcl_Interp *interp, int slot_index, int datatype, int length,
        const BYTE *data, Tcl_DString *row, Tcl_Obj **element)
{
    Tcl_DString *saved = target_row;
    Tcl_Obj **saved_element = target_element;
    target_row = row;
    target_element = element;
    if (element != nullptr) {
        *element = nullptr;
    }
    int rc = parse_value(interp, slot_index, datatype, length, data);
    target_row = saved;
    target_element = saved_element;
    return rc;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_value --
 *
 *	The conversion of parse_column and parse_column_row.
 *
 *----------------------------------------------------------------------
 */

static int
parse_value(Tcl_Interp *interp, int slot_index, int datatype, int length,
        const BYTE *data)
{
    ConnSlot &slot = conn_slots[slot_index];
    /* dbdatlen says -1 on error, and dbconvert would take -1 as "up to the
     * first zero byte". */
    if (length < 0) {
        length = 0;
    }
    if (length == 0 && data == nullptr) {
        return append_null(interp, datatype);
    }
    if (data == nullptr) {
        length = 0;
    }
    switch (datatype) {
    case SYBTEXT:
    case SYBIMAGE:
        return convert_text(interp, slot.dbproc, datatype, length, data);
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSDATETIME2: {
        const char *dateformat = read_option(interp, MSG_DATEFORMAT);
        if (dateformat[0] != '\0') {
            return convert_date(
                    interp, slot.dbproc, datatype, length, data, dateformat);
        }
        break;
    }
    case SYBMSDATETIMEOFFSET:
        convert_offset(interp, slot.dbproc, length, data);
        return 1;
    case SYBREAL:
    case SYBFLT8:
        convert_float(interp, slot, datatype, length, data);
        return 1;
    case SYBMONEY:
    case SYBMONEY4:
        convert_money(interp, slot.dbproc, datatype, length, data);
        return 1;
    case SYBCHAR:
    case SYBVARCHAR:
        return convert_char(interp, slot.dbproc, datatype, length, data);
    case SYBBINARY:
    case SYBVARBINARY:
        if (2 * static_cast<std::size_t>(length) > TEXT_LIMIT) {
            return convert_long_binary(
                    interp, slot.dbproc, datatype, length, data);
        }
        break;
    default:
        break;
    }
    convert_general(interp, slot.dbproc, datatype, length, data);
    return 1;
}
