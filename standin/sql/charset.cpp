/*
 * charset.cpp --
 *
 *	The SQL Server family's collation and code page (see charset.h).
 *
 *	The collation compares two texts by their letters first, case and
 *	accents set aside, and then, where the letters agree, by the letters
 *	with their accents: 'a' = 'A', 'e' < 'é' < 'f', 'é' = 'É'. Trailing
 *	blanks are ignored, as the server pads the shorter value.
 */

#include "sql/charset.h"

#include "unicode.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace standin {

namespace {

std::atomic<bool> g_mssql{false};
Dialect g_dialects[2] = {{false}, {true}};

/* Decodes one UTF-8 character at s[i], advancing i; a byte that starts
 * no character stands for itself. */
uint32_t
next_char(const unsigned char *s, size_t n, size_t &i)
{
    return next_utf8(s, n, i, Malformed::AsByte);
}

/* The lower-case form of `cp`: ASCII, Latin-1, Latin Extended-A, Greek
 * and Cyrillic, the letters the collations of the family fold. */
uint32_t
fold(uint32_t cp)
{
    if (cp < 0x80) {
        return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
    }
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
        return cp + 0x20;
    }
    if (cp == 0x178) {
        return 0xFF;
    }
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) {
        return cp | 1;
    }
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
        return (cp & 1) != 0 ? cp + 1 : cp;
    }
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) {
        return cp + 0x20;
    }
    if (cp >= 0x410 && cp <= 0x42F) {
        return cp + 0x20;
    }
    if (cp >= 0x400 && cp <= 0x40F) {
        return cp + 0x50;
    }
    return cp;
}

/* The upper-case form of `cp`, for the letters fold() knows. */
uint32_t
unfold(uint32_t cp)
{
    if (cp < 0x80) {
        return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
    }
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) {
        return cp - 0x20;
    }
    if (cp == 0xFF) {
        return 0x178;
    }
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) {
        return cp & ~1u;
    }
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
        return (cp & 1) == 0 ? cp - 1 : cp;
    }
    if (cp >= 0x3B1 && cp <= 0x3CB && cp != 0x3C2) {
        return cp - 0x20;
    }
    if (cp >= 0x430 && cp <= 0x44F) {
        return cp - 0x20;
    }
    if (cp >= 0x450 && cp <= 0x45F) {
        return cp - 0x50;
    }
    return cp;
}

/* The letter a folded Latin-1 or Latin Extended-A letter is an accented
 * form of, for the first level of the comparison. */
uint32_t
base_letter(uint32_t f)
{
    /* 0xE0 to 0xFF, folded: the unaccented letter or the character. */
    static const char kLatin1[] = "aaaaaa\xe6"
                                  "ceeeeiiii\xf0nooooo\xf7ouuuuy\xfey";
    if (f >= 0xE0 && f <= 0xFF) {
        return uint8_t(kLatin1[f - 0xE0]);
    }
    switch (f) {
    case 0x161:
        return 's';
    case 0x17E:
        return 'z';
    default:
        return f;
    }
}

/* The two levels of `s` (n bytes) without its trailing blanks. */
void
levels(const unsigned char *s, size_t n, std::vector<uint32_t> &first,
        std::vector<uint32_t> &second)
{
    while (n > 0 && s[n - 1] == ' ') {
        n--;
    }
    first.clear();
    second.clear();
    size_t i = 0;
    while (i < n) {
        uint32_t f = fold(next_char(s, n, i));
        second.push_back(f);
        first.push_back(base_letter(f));
    }
}

int
compare_seq(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t k = 0; k < n; k++) {
        if (a[k] != b[k]) {
            return a[k] < b[k] ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int
collate(void *, int na, const void *a, int nb, const void *b)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    /* ASCII texts that agree byte for byte, blanks aside: the common case
     * of a key lookup. */
    size_t nx = size_t(na), ny = size_t(nb);
    while (nx > 0 && x[nx - 1] == ' ') {
        nx--;
    }
    while (ny > 0 && y[ny - 1] == ' ') {
        ny--;
    }
    if (nx == ny) {
        size_t k = 0;
        while (k < nx && x[k] == y[k] && x[k] < 0x80) {
            k++;
        }
        if (k == nx) {
            return 0;
        }
    }
    std::vector<uint32_t> x1, x2, y1, y2;
    levels(x, nx, x1, x2);
    levels(y, ny, y1, y2);
    int c = compare_seq(x1, y1);
    return c != 0 ? c : compare_seq(x2, y2);
}

/* Whether pattern element p[pi] matches character c, and how many
 * pattern characters it takes (`used`): the escape character and the one
 * after it, `_`, a [set] or [^set] with ranges, or one character. */
bool
element_matches(const std::vector<uint32_t> &p, size_t pi, uint32_t c,
        uint32_t esc, size_t &used)
{
    if (p[pi] == esc && pi + 1 < p.size()) {
        used = 2;
        return c == p[pi + 1];
    }
    used = 1;
    if (p[pi] == '_') {
        return true;
    }
    if (p[pi] == '[') {
        size_t close = pi + 1;
        while (close < p.size() && p[close] != ']') {
            close++;
        }
        if (close < p.size()) {
            used = close - pi + 1;
            size_t k = pi + 1;
            bool negate = k < close && p[k] == '^';
            k += negate ? 1 : 0;
            bool in = false;
            for (; k < close; k++) {
                if (k + 2 < close && p[k + 1] == '-') {
                    in = in || (c >= p[k] && c <= p[k + 2]);
                    k += 2;
                } else {
                    in = in || c == p[k];
                }
            }
            return in != negate;
        }
    }
    return c == p[pi];
}

/* SQL Server's like: % any run, _ one character, [set] and [^set], an
 * escape character; letters compare as the collation has them equal. One
 * pass that goes back only to the last %, so no pattern takes longer than
 * the product of the two lengths. */
bool
like_match(const std::vector<uint32_t> &p, const std::vector<uint32_t> &s,
        uint32_t esc)
{
    const size_t none = size_t(-1);
    size_t pi = 0, si = 0, star_p = none, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '%' && p[pi] != esc) {
            star_p = ++pi;
            star_s = si;
            continue;
        }
        size_t used = 0;
        if (pi < p.size() && element_matches(p, pi, s[si], esc, used)) {
            pi += used;
            si++;
            continue;
        }
        if (star_p == none) {
            return false;
        }
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '%') {
        pi++;
    }
    return pi == p.size();
}

void
folded(sqlite3_value *v, std::vector<uint32_t> &out)
{
    const unsigned char *s = sqlite3_value_text(v);
    size_t n = size_t(sqlite3_value_bytes(v));
    out.clear();
    size_t i = 0;
    while (i < n) {
        out.push_back(fold(next_char(s, n, i)));
    }
}

/* like(pattern, value [, escape]), as SQLite calls it for `value like
 * pattern`. */
void
fn_like(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL
            || sqlite3_value_type(argv[1]) == SQLITE_NULL
            || (argc == 3 && sqlite3_value_type(argv[2]) == SQLITE_NULL)) {
        sqlite3_result_null(ctx);
        return;
    }
    std::vector<uint32_t> p, s, e;
    folded(argv[0], p);
    folded(argv[1], s);
    uint32_t esc = 0xFFFFFFFF;
    if (argc == 3) {
        folded(argv[2], e);
        if (e.size() != 1) {
            sqlite3_result_error(
                    ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        esc = e[0];
    }
    sqlite3_result_int(ctx, like_match(p, s, esc) ? 1 : 0);
}

/* upper(x) and lower(x) over the letters the collation folds. */
void
fn_case(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    bool up = sqlite3_user_data(ctx) != nullptr;
    const unsigned char *s = sqlite3_value_text(argv[0]);
    size_t n = size_t(sqlite3_value_bytes(argv[0]));
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint32_t cp = next_char(s, n, i);
        put_utf8(out, up ? unfold(cp) : fold(cp));
    }
    sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

/* kes_charindex(needle, haystack [, start]): the 1-based position of
 * needle in haystack, compared as the collation has letters equal (case
 * aside, accents kept), from position start; 0 when it is not there. */
void
fn_charindex(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    for (int k = 0; k < argc; k++) {
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    std::vector<uint32_t> needle, hay;
    folded(argv[0], needle);
    folded(argv[1], hay);
    int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
    size_t from = start > 1 ? size_t(start - 1) : 0;
    if (needle.empty()) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    for (size_t at = from; at + needle.size() <= hay.size(); at++) {
        size_t k = 0;
        while (k < needle.size() && hay[at + k] == needle[k]) {
            k++;
        }
        if (k == needle.size()) {
            sqlite3_result_int64(ctx, int64_t(at + 1));
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

void
fn_narrow(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    const char *s = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    std::string t(s, size_t(sqlite3_value_bytes(argv[0])));
    if (!needs_narrowing(t)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string n = narrow_text(t);
    sqlite3_result_text(ctx, n.data(), int(n.size()), SQLITE_TRANSIENT);
}

/* kes_wide_chars(x): true when text x holds a character code page 1252
 * cannot, so that the triggers of narrow columns rewrite only those. */
void
fn_wide_chars(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const char *s = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    sqlite3_result_int(ctx, needs_narrowing(std::string(
                                    s, size_t(sqlite3_value_bytes(argv[0]))))
                                    ? 1
                                    : 0);
}

void
fn_bytes(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    const char *s = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    std::string b =
            stored_bytes(std::string(s, size_t(sqlite3_value_bytes(argv[0]))),
                    sqlite3_value_int(argv[1]) != 0);
    sqlite3_result_blob(ctx, b.data(), int(b.size()), SQLITE_TRANSIENT);
}

} // namespace

const Dialect &
dialect()
{
    return g_dialects[g_mssql.load() ? 1 : 0];
}

void
set_dialect(const Family &family)
{
    g_mssql.store(family.protocol == Protocol::Tds7);
}

void
install_collation(sqlite3 *db)
{
    sqlite3_create_collation_v2(
            db, kCollationName, SQLITE_UTF8, nullptr, collate, nullptr);
    if (!dialect().mssql) {
        return;
    }
    for (int n = 2; n <= 3; n++) {
        sqlite3_create_function_v2(db, "like", n,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_like, nullptr,
                nullptr, nullptr);
        sqlite3_create_function_v2(db, "kes_charindex", n,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_charindex,
                nullptr, nullptr, nullptr);
    }
    static char up = 1;
    sqlite3_create_function_v2(db, "upper", 1,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, &up, fn_case, nullptr, nullptr,
            nullptr);
    sqlite3_create_function_v2(db, "lower", 1,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_case, nullptr,
            nullptr, nullptr);
}

int
compare_collated(const char *a, size_t na, const char *b, size_t nb)
{
    return collate(nullptr, int(na), a, int(nb), b);
}

bool
needs_narrowing(const std::string &utf8)
{
    const unsigned char *s =
            reinterpret_cast<const unsigned char *>(utf8.data());
    size_t i = 0;
    while (i < utf8.size()) {
        if (s[i] < 0x80) {
            i++;
            continue;
        }
        if (cp1252_byte(next_char(s, utf8.size(), i)) < 0) {
            return true;
        }
    }
    return false;
}

std::string
narrow_text(const std::string &utf8)
{
    const unsigned char *s =
            reinterpret_cast<const unsigned char *>(utf8.data());
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = next_char(s, utf8.size(), i);
        put_utf8(out, cp1252_byte(cp) < 0 ? '?' : cp);
    }
    return out;
}

std::string
stored_bytes(const std::string &utf8, bool national)
{
    const unsigned char *s =
            reinterpret_cast<const unsigned char *>(utf8.data());
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = next_char(s, utf8.size(), i);
        if (!national) {
            int b = cp1252_byte(cp);
            out.push_back(char(b < 0 ? '?' : b));
        } else if (cp >= 0x10000) {
            uint32_t v = cp - 0x10000;
            uint32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
            out.push_back(char(hi & 0xFF));
            out.push_back(char(hi >> 8));
            out.push_back(char(lo & 0xFF));
            out.push_back(char(lo >> 8));
        } else {
            out.push_back(char(cp & 0xFF));
            out.push_back(char(cp >> 8));
        }
    }
    return out;
}

std::string
text_of_bytes(const std::string &bytes, bool national)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
    if (!national) {
        return cp1252_to_utf8(p, bytes.size());
    }
    std::string out = utf16_to_utf8(p, bytes.size());
    if (bytes.size() % 2 != 0) {
        /* The odd last byte, with a zero high byte. */
        put_utf8(out, p[bytes.size() - 1]);
    }
    return out;
}

void
register_charset_functions(sqlite3 *db)
{
    sqlite3_create_function_v2(db, "kes_narrow", 1,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_narrow, nullptr,
            nullptr, nullptr);
    sqlite3_create_function_v2(db, "kes_wide_chars", 1,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_wide_chars, nullptr,
            nullptr, nullptr);
    sqlite3_create_function_v2(db, "kes_bytes", 2,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_bytes, nullptr,
            nullptr, nullptr);
}

} // namespace standin
