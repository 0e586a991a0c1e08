/*
 * row_template.cpp --
 *
 *	Fuzz target for the row loop's template parser and value quoting.
 *	The parser is a file-local procedure of row_loop.cpp, so that file is
 *	compiled into this one.
 *
 *	Input: the first byte is the substitution character (0: none), then
 *	the template, a NUL, a value, a NUL and a script prefix. Checks:
 *	- parse_template gives exactly the pieces, the failure and the
 *	  highest column of a plain reading of the template rules;
 *	- append_value makes the value one list word whatever precedes it;
 *	- a value that needs backslashes stays literal inside a double-quoted
 *	  word when evaluated (in a safe interpreter).
 */

#include "src/query/row_loop.cpp"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RefPiece {
    bool column;
    std::string text;
    int number;
};

/* The template rules read step by step, with no shortcuts. */
bool
reference_parse(std::string text, int subchar, std::vector<RefPiece> &pieces,
        int &highest)
{
    pieces.clear();
    highest = 0;
    size_t scan = 0;
    size_t literal = 0;
    auto add = [&](RefPiece piece) {
        if (pieces.size() >= 300) {
            return false;
        }
        if (piece.column && piece.number > highest) {
            highest = piece.number;
        }
        pieces.push_back(piece);
        return true;
    };
    while (subchar >= 0) {
        size_t p = text.find(static_cast<char>(subchar), scan);
        if (p == std::string::npos) {
            break;
        }
        if (pieces.size() >= 300) {
            return false;
        }
        char next = p + 1 < text.size() ? text[p + 1] : '\0';
        if (next >= '0' && next <= '9') {
            if (p > literal
                    && !add({false, text.substr(literal, p - literal), 0})) {
                return false;
            }
            size_t q = p + 1;
            long long number = 0;
            while (q < text.size() && text[q] >= '0' && text[q] <= '9') {
                if (number <= INT_MAX) {
                    number = number * 10 + (text[q] - '0');
                }
                q++;
            }
            if (!add({true, "",
                        number > INT_MAX ? INT_MAX
                                         : static_cast<int>(number)})) {
                return false;
            }
            scan = literal = q;
        } else if (p + 1 < text.size() && next == static_cast<char>(subchar)) {
            text.erase(p + 1, 1);
            scan = p + 1;
        } else {
            scan = p + 1;
        }
    }
    if (pieces.empty()) {
        return add({false, text, 0});
    }
    if (text.size() > literal) {
        return add({false, text.substr(literal), 0});
    }
    return true;
}

Tcl_Interp *safe_interp;

std::string
next_part(const uint8_t *&data, const uint8_t *end)
{
    const uint8_t *stop = data;
    while (stop < end && *stop != 0) {
        stop++;
    }
    std::string part(reinterpret_cast<const char *>(data), stop - data);
    data = stop < end ? stop + 1 : end;
    return part;
}

void
check_parse(const std::string &text, int subchar)
{
    /* An exact-size copy, as the command makes for a long template, so
     * that any read past the terminator shows under a sanitizer. */
    int length = static_cast<int>(text.size());
    char *copy = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(copy, text.c_str(), length + 1);
    Template *tpl = static_cast<Template *>(std::malloc(sizeof(Template)));
    bool ok = parse_template(copy, length, subchar, *tpl);

    std::vector<RefPiece> expected;
    int highest = 0;
    bool expected_ok = reference_parse(text, subchar, expected, highest);
    FUZZ_CHECK(ok == expected_ok);
    if (ok) {
        FUZZ_CHECK(tpl->piece_count == static_cast<int>(expected.size()));
        FUZZ_CHECK(tpl->highest == highest);
        for (int i = 0; i < tpl->piece_count; i++) {
            const Piece &piece = tpl->pieces[i];
            FUZZ_CHECK((piece.kind == PieceKind::Column) == expected[i].column);
            if (expected[i].column) {
                FUZZ_CHECK(piece.column == expected[i].number);
            } else {
                FUZZ_CHECK(piece.text >= copy
                           && piece.text + piece.length <= copy + length);
                FUZZ_CHECK(std::string(piece.text, piece.length)
                           == expected[i].text);
            }
        }
    }
    std::free(tpl);
    std::free(copy);
}

void
check_value(const std::string &value, const std::string &prefix)
{
    /* After any list prefix, the appended word is the value. */
    int count = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(nullptr, (prefix + " ").c_str(), &count, &elements)
            == TCL_OK) {
        Tcl_Free(reinterpret_cast<char *>(elements));
        DString command;
        Tcl_DStringAppend(command.get(), prefix.c_str(), -1);
        append_value(command.get(), value.c_str());
        int after = 0;
        FUZZ_CHECK(Tcl_SplitList(nullptr, Tcl_DStringValue(command.get()),
                           &after, &elements)
                   == TCL_OK);
        FUZZ_CHECK(after >= 1 && value == elements[after - 1]);
        Tcl_Free(reinterpret_cast<char *>(elements));
    }

    /* Inside a double-quoted word a value with '"', '[', '$' or '\'
     * comes out as its own text between two blanks. */
    if (needs_backslashes(value.c_str())) {
        DString script;
        Tcl_DStringAppend(script.get(), "set r \"", -1);
        append_value(script.get(), value.c_str());
        Tcl_DStringAppend(script.get(), "\"", -1);
        FUZZ_CHECK(Tcl_Eval(safe_interp, Tcl_DStringValue(script.get()))
                   == TCL_OK);
        FUZZ_CHECK(" " + value + " " == Tcl_GetStringResult(safe_interp));
    }
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    Tcl_FindExecutable((*argv)[0]);
    safe_interp = Tcl_CreateInterp();
    Tcl_MakeSafe(safe_interp);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    int subchar = data[0] == 0 ? -1 : data[0];
    const uint8_t *p = data + 1;
    const uint8_t *end = data + size;
    std::string text = next_part(p, end);
    std::string value = next_part(p, end);
    std::string prefix = next_part(p, end);
    check_parse(text, subchar);
    check_value(value, prefix);
    return 0;
}
