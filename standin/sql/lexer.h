/*
 * lexer.h --
 *
 *	Tokens of Transact-SQL as the stand-in reads it: words, [bracketed]
 *	names, '...' and "..." strings (both are strings, as on the real
 *	server by default), numbers, 0x hex literals, @variables, @@globals,
 *	#temp names and operators. Comments are skipped; every token knows its
 *	line so that messages can name it.
 */

#pragma once

#include <string>
#include <vector>

namespace standin {

enum class Tok {
    Word,     /* identifier or keyword; `lower` holds it in lower case */
    Name,     /* [bracketed] identifier, brackets removed */
    String,   /* '...' or "...": `text` is the value, quotes undone */
    Number,   /* 12, 1.5, 1e3 */
    Hex,      /* 0x1f: `text` keeps the digits after 0x */
    Variable, /* @name: `text` keeps the @ */
    Global,   /* @@name: `text` keeps the @@, `lower` in lower case */
    Temp,     /* #name: `text` keeps the # */
    Op,       /* punctuation and operators: ( ) , ; . = <> <= ... */
};

struct Token {
    Tok kind = Tok::Op;
    std::string text;      /* as written, or the value for strings */
    std::string lower;     /* lower-case text for words and globals */
    int line = 1;          /* 1-based line in the batch */
    size_t begin = 0;      /* offset of the first character in the batch */
    size_t end = 0;        /* offset just past the token */
    bool national = false; /* a string written N'...' */

    bool is(const char *word) const
    {
        return kind == Tok::Word && lower == word;
    }
    bool op(const char *o) const { return kind == Tok::Op && text == o; }
};

/* A failure to read the batch at all: an unclosed quote or comment. */
struct LexError {
    int number = 0;   /* 105 unclosed quote, 113 unclosed comment */
    std::string text; /* 105: the text after the quote */
    int line = 1;
};

/* Reads the tokens of a text one at a time, so that a batch never needs
 * all of its tokens at once. */
class Lexer {
  public:
    /* `sql` must outlive the lexer. */
    explicit Lexer(const std::string &sql) : sql_(sql) {}
    explicit Lexer(std::string &&) = delete;
    /* The next token into `t`. False at the end of the text, or when the
     * text cannot be read: then `err` says why (its number is not 0). */
    bool next(Token &t, LexError &err);

  private:
    const std::string &sql_;
    size_t pos_ = 0; /* the next character to read */
    int line_ = 1;   /* its line */
};

/* Splits `sql` into tokens. Returns false and fills `err` when the text
 * cannot be read. */
bool lex(const std::string &sql, std::vector<Token> &out, LexError &err);

} // namespace standin
