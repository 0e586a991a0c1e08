/*
 * lexer.cpp --
 *
 *	The Transact-SQL tokenizer (see lexer.h).
 */

#include "sql/lexer.h"

#include "sql/charset.h"

#include <cctype>

namespace standin {

namespace {

// Turns Transact-SQL text into tokens one at a time, working on bytes. Each call to next() resumes
// at the offset and line kept in the lexer, skips white space and comments, and then lets the
// first character choose a branch that scans to the end of one token. The order of the branches
// matters: a national-string prefix and numbers are tested before words, and the operator branch
// takes whatever is left. Failure and end of text both return false, so the error number tells
// them apart, which lex() relies on when it collects the whole text into a vector.
bool
is_word_start(unsigned char c)
{
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

// Digits and $ may continue a word but not start one. Bytes from 0x80 up count as word characters
// in both tests, so a multi-byte character is never split between tokens.
bool
is_word_char(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char above 0x7F can be.
std::string
to_lower(const std::string &s)
{
    std::string r(s);
    for (char &c : r) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

} // namespace

bool
Lexer::next(Token &t, LexError &err)
{
    const std::string &sql = sql_;
    // References to the members, so every advance below is still in effect at the next call.
    size_t &i = pos_;
    int &line = line_;
    const size_t n = sql.size();

    while (i < n) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c == '\n') {
            line++;
            i++;
            continue;
        }
        if (std::isspace(c)) {
            i++;
            continue;
        }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // Stops on the newline without consuming it; the outer loop then counts the line.
            while (i < n && sql[i] != '\n') {
                i++;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            /* Comments nest on the real server. */
            int depth = 0;
            // Kept because line moves on inside the comment, while error 113 must name the line
            // where the outermost comment opened.
            int start_line = line;
            while (i < n) {
                if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
                    depth++;
                    i += 2;
                } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
                    depth--;
                    i += 2;
                    if (depth == 0) {
                        break;
                    }
                } else {
                    if (sql[i] == '\n') {
                        line++;
                    }
                    i++;
                }
            }
            if (depth != 0) {
                err.number = 113;
                err.text.clear();
                err.line = start_line;
                return false;
            }
            continue;
        }

        // Clears what the previous token left in t, including strings that lex() has moved from.
        t = Token();
        t.line = line;
        t.begin = i;
        // Steps onto the quote and puts it in c, so the string branch below handles the rest.
        // t.begin still points at the N. Without a quote right after it, N is an ordinary word.
        if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
            /* N'...', as clients written for other servers send strings */
            c = static_cast<unsigned char>(sql[++i]);
            t.national = true;
        }
        /* The SQL Server family drops a backslash that ends a line inside
         * a string or binary constant, and the line end with it. */
        const bool continuation = dialect().mssql;
        // Returns how many bytes to skip at j: 2 for backslash and LF, 3 for backslash, CR and LF,
        // and 0 when there is no continuation or the dialect has none.
        auto line_end = [&](size_t j) -> size_t {
            if (!continuation || j >= n || sql[j] != '\\') {
                return 0;
            }
            if (j + 1 < n && sql[j + 1] == '\n') {
                return 2;
            }
            if (j + 2 < n && sql[j + 1] == '\r' && sql[j + 2] == '\n') {
                return 3;
            }
            return 0;
        };
        if (c == '\'' || c == '"') {
            char q = static_cast<char>(c);
            size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (sql[j] == q) {
                    // A doubled quote stands for one quote character: 'it''s' gives the text it's.
                    if (j + 1 < n && sql[j + 1] == q) {
                        t.text += q;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    j++;
                    break;
                }
                // The skipped line end adds nothing to the value but is still a line of the batch,
                // so it has to be counted.
                if (size_t skip = line_end(j)) {
                    line++;
                    j += skip;
                    continue;
                }
                if (sql[j] == '\n') {
                    line++;
                }
                t.text += sql[j++];
            }
            // The error names the line where the string began, not the one where the text ran out.
            if (!closed) {
                err.number = 105;
                err.text = t.text;
                err.line = t.line;
                return false;
            }
            t.kind = Tok::String;
            i = j;
        } else if (c == '[') {
            size_t j = sql.find(']', i + 1);
            if (j == std::string::npos) {
                err.number = 105;
                err.text = sql.substr(i + 1);
                err.line = line;
                return false;
            }
            // Token::is() matches only Tok::Word, so [select] can't be taken for the keyword.
            t.kind = Tok::Name;
            t.text = sql.substr(i + 1, j - i - 1);
            t.lower = to_lower(t.text);
            i = j + 1;
        } else if (c == '0' && i + 1 < n
                   && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
            // Only the digits go into the text, so a bare 0x is a valid token with empty text.
            size_t j = i + 2;
            t.text.clear();
            while (j < n) {
                if (std::isxdigit(static_cast<unsigned char>(sql[j]))) {
                    t.text += sql[j++];
                } else if (size_t skip = line_end(j)) {
                    line++;
                    j += skip;
                } else {
                    break;
                }
            }
            t.kind = Tok::Hex;
            i = j;
        } else if (std::isdigit(c)
                   || (c == '.' && i + 1 < n
                           && std::isdigit(
                                   static_cast<unsigned char>(sql[i + 1])))) {
            size_t j = i;
            while (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                j++;
            }
            if (j < n && sql[j] == '.') {
                j++;
                while (j < n
                        && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                    j++;
                }
            }
            // The exponent is taken only when a digit follows, so k looks ahead while j stays put.
            // 1e-3 is one number, but 1e+ gives the number 1, the word e and the operator +.
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-')) {
                    k++;
                }
                if (k < n && std::isdigit(static_cast<unsigned char>(sql[k]))) {
                    j = k;
                    while (j < n
                            && std::isdigit(
                                    static_cast<unsigned char>(sql[j]))) {
                        j++;
                    }
                }
            }
            t.kind = Tok::Number;
            t.text = sql.substr(i, j - i);
            i = j;
        } else if (c == '@' || c == '#' || is_word_start(c)) {
            size_t j = i;
            if (c == '@') {
                j++;
                if (j < n && sql[j] == '@') {
                    j++;
                }
            } else if (c == '#') {
                j++;
                if (j < n && sql[j] == '#') {
                    j++;
                }
            }
            // # and @ are accepted inside the name as well as in front of it.
            while (j < n
                    && (is_word_char(static_cast<unsigned char>(sql[j]))
                            || sql[j] == '#' || sql[j] == '@')) {
                j++;
            }
            t.text = sql.substr(i, j - i);
            t.lower = to_lower(t.text);
            if (c == '@') {
                // The second character decides: @@rowcount is a Global, @id a Variable. A lone @
                // is also a Variable.
                t.kind = t.text.size() > 1 && t.text[1] == '@' ? Tok::Global
                                                               : Tok::Variable;
            } else if (c == '#') {
                t.kind = Tok::Temp;
            } else {
                t.kind = Tok::Word;
            }
            i = j;
        } else {
            // Pairs are tried before the single character is accepted, so <= is not split into <
            // and =. A character no other branch knows becomes a one-character Op rather than an
            // error. The nullptr ends the search.
            static const char *const two[] = {"<>", "!=", "<=", ">=", "!<",
                    "!>", "||", "<<", ">>", "==", nullptr};
            t.kind = Tok::Op;
            t.text = std::string(1, static_cast<char>(c));
            for (int k = 0; two[k] != nullptr; k++) {
                if (i + 1 < n && sql[i] == two[k][0]
                        && sql[i + 1] == two[k][1]) {
                    t.text = two[k];
                    break;
                }
            }
            i += t.text.size();
        }
        t.end = i;
        return true;
    }
    // Only the end of the text gets here. err is left untouched, so a caller must pass it in with
    // number 0 to recognise a normal end.
    return false;
}

bool
lex(const std::string &sql, std::vector<Token> &out, LexError &err)
{
    Lexer lexer(sql);
    Token t;
    out.clear();
    err = LexError();
    while (lexer.next(t, err)) {
        out.push_back(std::move(t));
    }
    return err.number == 0;
}

} // namespace standin
