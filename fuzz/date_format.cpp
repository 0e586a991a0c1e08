/*
 * date_format.cpp --
 *
 *	Fuzz target for the dateformat walk of parse_column: any template over
 *	any datetime or smalldatetime value. convert_date is file-local, so
 *	parse_column.cpp is compiled into this file. There is no connection,
 *	so month names come back empty (FreeTDS needs a DBPROCESS for them).
 *
 *	Input: a byte choosing the type, the 8-byte (or 4-byte) value, then
 *	the template. The element must be what the token table gives, at most
 *	4095 bytes, cut only when the whole text would be longer.
 */

#include "src/convert/parse_column.cpp"

#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

Tcl_Interp *interp;

/* The walk read from the token table, without the length limit. */
std::string
reference(const std::string &format, const DBDATEREC &rec)
{
    struct Ref {
        const char *token;
        int value;
        const char *pattern;
    };
    const Ref table[] = {
            {"YYYY", rec.dateyear, "%04d"},
            {"YY", rec.dateyear % 100, "%02d"},
            {"MONTH", 0, nullptr},
            {"MON", 0, nullptr},
            {"MM", rec.datemonth + 1, "%02d"},
            {"DD", rec.datedmonth, "%02d"},
            {"hh", rec.datehour, "%02d"},
            {"mm", rec.dateminute, "%02d"},
            {"ss", rec.datesecond, "%02d"},
            {"dy", rec.datedyear, "%03d"},
            {"dw", rec.datedweek + 1, "%02d"},
            {"ms", rec.datemsecond, "%03d"},
    };
    std::string out;
    size_t pos = 0;
    while (pos < format.size()) {
        bool matched = false;
        for (const Ref &r : table) {
            size_t n = std::strlen(r.token);
            if (format.compare(pos, n, r.token) == 0) {
                if (r.pattern != nullptr) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, r.pattern, r.value);
                    out += buf;
                }
                pos += n;
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += format[pos++];
        }
    }
    return out;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    dbinit();
    /* FreeTDS's own handler would end the process on errors without a
     * connection; the extension's returns INT_CANCEL. */
    dberrhandle(error_handler);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    bool small = (data[0] & 1) != 0;
    int datatype = small ? SYBDATETIME4 : SYBDATETIME;
    size_t value_size = small ? 4 : 8;
    if (size < 1 + value_size) {
        return 0;
    }
    BYTE value[8];
    std::memcpy(value, data + 1, value_size);
    std::string format(reinterpret_cast<const char *>(data) + 1 + value_size,
            size - 1 - value_size);
    format = format.c_str();
    if (format.empty()) {
        return 0;
    }

    Tcl_ResetResult(interp);
    FUZZ_CHECK(convert_date(interp, nullptr, datatype,
                       static_cast<int>(value_size), value, format.c_str())
               == 1);
    int count = 0;
    const char **elements = nullptr;
    FUZZ_CHECK(Tcl_SplitList(
                       nullptr, Tcl_GetStringResult(interp), &count, &elements)
               == TCL_OK);
    FUZZ_CHECK(count == 1);
    std::string got = elements[0];
    Tcl_Free(reinterpret_cast<char *>(elements));

    /* The same value cracked here, so the walk alone is compared. */
    DBDATETIME when = {0, 0};
    if (small) {
        if (dbconvert(nullptr, SYBDATETIME4, value, 4, SYBDATETIME,
                    reinterpret_cast<BYTE *>(&when), sizeof when)
                <= 0) {
            FUZZ_CHECK(got.empty());
            return 0;
        }
    } else {
        std::memcpy(&when, value, sizeof when);
    }
    DBDATEREC rec;
    std::memset(&rec, 0, sizeof rec);
    dbdatecrack(nullptr, &rec, &when);

    FUZZ_CHECK(got.size() <= 4095);
    /* A template or a date longer than 4095 bytes is cut to whole
     * characters, which leaves at most three bytes fewer. */
    size_t shortest = format.size() <= 4095 ? format.size() : 4092;
    size_t longest = format.size() <= 4095 ? format.size() : 4095;
    bool matched = false;
    for (size_t k = shortest; k <= longest && !matched; k++) {
        std::string expected = reference(format.substr(0, k), rec);
        if (expected.size() <= 4095) {
            matched = got == expected;
        } else {
            matched = got.size() + 3 >= 4095
                      && expected.compare(0, got.size(), got) == 0;
        }
    }
    FUZZ_CHECK(matched);
    return 0;
}
