/*
 * row_template.cpp --
 *
 *	Fuzz target for the row loop's template parser and value quoting.
 *	The parser is a file-local procedure of row_loop.cpp, so that file is
 *	compiled into this one.
 *
 *	Input: the first byte is the substitution character (0: none; 1 to
 *	4: that many bytes follow and are the character, as a character of
 *	several bytes in UTF-8 is), then the template, a NUL, a value, a NUL
 *	and a script prefix. Checks:
 *	- parse_template gives exactly the pieces, the failure and the
 *	  highest column of a plain reading of the template rules;
 *	- append_value makes the value exactly one literal script word
 *	  wherever the template leaves room for a word;
 *	- a value that needs backslashes stays literal inside a double-quoted
 *	  word.
 *	Scripts are parsed with Tcl's own parser, never evaluated.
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
reference_parse(std::string text, const std::string &subchar,
        std::vector<RefPiece> &pieces, int &highest)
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
    size_t width = subchar.size();
    while (width > 0) {
        size_t p = text.find(subchar, scan);
        if (p == std::string::npos) {
            break;
        }
        if (pieces.size() >= 300) {
            return false;
        }
        char next = p + width < text.size() ? text[p + width] : '\0';
        if (next >= '0' && next <= '9') {
            if (p > literal
                    && !add({false, text.substr(literal, p - literal), 0})) {
                return false;
            }
            size_t q = p + width;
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
        } else if (text.compare(p + width, width, subchar) == 0) {
            text.erase(p + width, width);
            scan = p + width;
        } else {
            scan = p + width;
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
check_parse(const std::string &text, const std::string &subchar)
{
    /* An exact-size copy, as the command makes for a long template, so
     * that any read past the terminator shows under a sanitizer. */
    int length = static_cast<int>(text.size());
    char *copy = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(copy, text.c_str(), length + 1);
    Template *tpl = static_cast<Template *>(std::malloc(sizeof(Template)));
    bool ok = parse_template(copy, length, subchar.data(),
            static_cast<int>(subchar.size()), *tpl);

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

/* The value of a parsed word whose parts are literal text and backslash
 * sequences only; false when the word holds a command or variable
 * substitution, which would run (or read) something at evaluation. */
bool
literal_word(const Tcl_Token *word, std::string &value)
{
    value.clear();
    for (int i = 1; i <= word->numComponents; i++) {
        const Tcl_Token &part = word[i];
        if (part.type == TCL_TOKEN_TEXT) {
            value.append(part.start, part.size);
        } else if (part.type == TCL_TOKEN_BS) {
            char buf[TCL_UTF_MAX + 1];
            int n = Tcl_UtfBackslash(part.start, nullptr, buf);
            value.append(buf, n);
        } else {
            return false;
        }
    }
    return true;
}

/* Parses a script and returns the words of its last command, each as its
 * literal value; false when the script does not parse, has no command, or
 * a word is not literal. */
bool
last_command_words(const std::string &script, std::vector<std::string> &words,
        std::vector<bool> &literal, size_t &last_start)
{
    words.clear();
    literal.clear();
    last_start = 0;
    const char *p = script.c_str();
    const char *end = p + script.size();
    bool found = false;
    while (p < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse)
                != TCL_OK) {
            return false;
        }
        if (parse.numWords > 0) {
            found = true;
            words.clear();
            literal.clear();
            const Tcl_Token *token = parse.tokenPtr;
            for (int w = 0; w < parse.numWords; w++) {
                std::string value;
                literal.push_back(literal_word(token, value));
                words.push_back(value);
                last_start = static_cast<size_t>(token->start - script.c_str());
                token += token->numComponents + 1;
            }
        }
        const char *next = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
        if (next <= p) {
            break;
        }
        p = next;
    }
    return found;
}

void
check_value(const std::string &value, const std::string &prefix)
{
    /* Where the template text before a reference leaves room for another
     * word, the substituted value is exactly one more word, taken
     * literally, whatever the value holds. */
    std::vector<std::string> words;
    std::vector<bool> literal;
    size_t start = 0;
    /* The probe word must be the last word of the script itself, not of a
     * command before a trailing comment. */
    if (last_command_words(prefix + " x", words, literal, start)
            && words.back() == "x" && literal.back()
            && start == prefix.size() + 1) {
        size_t before = words.size();
        DString command;
        Tcl_DStringAppend(command.get(), prefix.c_str(), -1);
        append_value(command.get(), value.c_str());
        FUZZ_CHECK(last_command_words(
                Tcl_DStringValue(command.get()), words, literal, start));
        FUZZ_CHECK(words.size() == before);
        FUZZ_CHECK(literal.back());
        FUZZ_CHECK(words.back() == value);
    }

    /* Inside a double-quoted word a value with '"', '[', '$' or '\'
     * stands as its own text between two blanks. */
    if (needs_backslashes(value.c_str())) {
        DString script;
        Tcl_DStringAppend(script.get(), "set r \"", -1);
        append_value(script.get(), value.c_str());
        Tcl_DStringAppend(script.get(), "\"", -1);
        FUZZ_CHECK(last_command_words(
                Tcl_DStringValue(script.get()), words, literal, start));
        FUZZ_CHECK(words.size() == 3 && literal[2]);
        FUZZ_CHECK(words[2] == " " + value + " ");
    }
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    Tcl_FindExecutable((*argv)[0]);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t *p = data + 1;
    const uint8_t *end = data + size;
    std::string subchar;
    if (data[0] >= 1 && data[0] <= 4) {
        size_t width = static_cast<size_t>(end - p) < data[0]
                               ? static_cast<size_t>(end - p)
                               : data[0];
        subchar.assign(reinterpret_cast<const char *>(p), width);
        p += width;
        /* The command never takes a NUL into the character. */
        subchar = subchar.substr(0, subchar.find('\0'));
    } else if (data[0] != 0) {
        subchar.assign(1, static_cast<char>(data[0]));
    }
    std::string text = next_part(p, end);
    std::string value = next_part(p, end);
    std::string prefix = next_part(p, end);
    check_parse(text, subchar);
    check_value(value, prefix);
    return 0;
}
