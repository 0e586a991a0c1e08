/*
 * parse_column.cpp --
 *
 *	The conversion of one DB-Library value to Tcl text under the kesmsg
 *	conversion options, appended to the interpreter result as one list
 *	element. Every row and every return parameter passes through here.
 */

#include "kestrin.h"

#include <array>
#include <cstdio>
#include <cstring>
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
        case SYBREAL:
        case SYBFLT8:
        case SYBMONEY:
        case SYBMONEY4:
        case SYBDECIMAL:
        case SYBNUMERIC:
            Tcl_AppendElement(interp, "0");
            break;
        default:
            Tcl_AppendElement(interp, "");
            break;
        }
        return 1;
    }
    std::size_t length = std::strlen(nullvalue);
    if (length <= TEXT_LIMIT) {
        Tcl_AppendElement(interp, nullvalue);
        return 1;
    }
    char buf[CONV_SIZE];
    std::size_t keep = whole_characters(nullvalue, TEXT_LIMIT);
    std::memcpy(buf, nullvalue, keep);
    buf[keep] = '\0';
    Tcl_AppendElement(interp, buf);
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
    Tcl_AppendElement(interp, buf);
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
 *	SYBDATETIME and SYBDATETIME4 under a dateformat template: each token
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

    DBDATETIME value = {0, 0};
    if (datatype == SYBDATETIME4) {
        if (dbconvert(dbproc, SYBDATETIME4, data, length, SYBDATETIME,
                    reinterpret_cast<BYTE *>(&value), sizeof value)
                <= 0) {
            Tcl_AppendElement(interp, "");
            return 1;
        }
    } else if (length >= static_cast<int>(sizeof value)) {
        std::memcpy(&value, data, sizeof value);
    }
    DBDATEREC rec;
    std::memset(&rec, 0, sizeof rec);
    dbdatecrack(dbproc, &rec, &value);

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
    Tcl_AppendElement(interp, out);
    return 1;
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
    if (dbconvert(slot.dbproc, datatype, data, length, SYBFLT8,
                reinterpret_cast<BYTE *>(&value), -1)
            <= 0) {
        Tcl_AppendElement(interp, "");
        return;
    }
    char buf[CONV_SIZE];
    std::snprintf(buf, sizeof buf, slot.float_format, value);
    if (std::strchr(buf, '.') == nullptr && std::strchr(buf, 'e') == nullptr) {
        std::strcat(buf, ".0");
    }
    Tcl_AppendElement(interp, buf);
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
    dbconvert(dbproc, datatype, data, length, SYBCHAR,
            reinterpret_cast<BYTE *>(buf), -1);
    if (buf[0] != '\0' && std::strchr(buf, '.') == nullptr) {
        std::strcat(buf, ".00");
    }
    Tcl_AppendElement(interp, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * convert_char --
 *
 *	SYBCHAR and SYBVARCHAR: with fixedchar "yes" the full stored text,
 *	trailing blanks included; otherwise DB-Library's null-terminated
 *	form, which drops them.
 *
 *----------------------------------------------------------------------
 */

static void
convert_char(Tcl_Interp *interp, DBPROCESS *dbproc, int datatype, int length,
        const BYTE *data)
{
    char buf[CONV_SIZE];
    /* Only the part of a long value that can show is converted. */
    int source = length < static_cast<int>(TEXT_LIMIT)
                         ? length
                         : static_cast<int>(TEXT_LIMIT);
    int destination = -1;
    if (std::strcmp(read_option(interp, MSG_FIXEDCHAR), "yes") == 0) {
        std::memset(buf, 0, static_cast<std::size_t>(source) + 1);
        destination = source;
    } else {
        buf[0] = '\0';
    }
    dbconvert(dbproc, datatype, data, source, SYBCHAR,
            reinterpret_cast<BYTE *>(buf), destination);
    if (length > source) {
        buf[whole_characters(buf, std::strlen(buf))] = '\0';
    }
    Tcl_AppendElement(interp, buf);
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
    dbconvert(dbproc, datatype, data, general_source_length(datatype, length),
            SYBCHAR, reinterpret_cast<BYTE *>(buf), -1);
    cut_text(buf, TEXT_LIMIT);
    Tcl_AppendElement(interp, buf);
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

int
parse_column(Tcl_Interp *interp, int slot_index, int datatype, int length,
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
    case SYBDATETIME4: {
        const char *dateformat = read_option(interp, MSG_DATEFORMAT);
        if (dateformat[0] != '\0') {
            return convert_date(
                    interp, slot.dbproc, datatype, length, data, dateformat);
        }
        break;
    }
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
        convert_char(interp, slot.dbproc, datatype, length, data);
        return 1;
    default:
        break;
    }
    convert_general(interp, slot.dbproc, datatype, length, data);
    return 1;
}
