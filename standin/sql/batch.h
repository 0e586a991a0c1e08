/*
 * batch.h --
 *
 *	Splits a Transact-SQL batch into statements. The real server needs no
 *	separators: `select 1 select 2` is two statements, because a statement
 *	ends where a word that can only begin a new one appears at the top
 *	level. A `;` also ends one. `create procedure` takes the rest of the
 *	batch as its body.
 */

#pragma once

#include "sql/lexer.h"

#include <string>
#include <vector>

namespace standin {

/* How deep parentheses and case expressions may nest in a statement, and
 * control-flow blocks (if, while, else, begin ... end) around one: deeper
 * is message 191, and the batch or procedure does not run. The bound keeps
 * every recursion over a statement or a block within a thread's stack. */
constexpr int kMaxNesting = 100;

struct Statement {
    std::vector<Token> toks; /* the statement's tokens, `;` removed */
    std::string text;        /* its source text, comments included */
    int line = 1;            /* line of its first token in the batch */
    int depth = 0;           /* deepest nesting of its parentheses and
                              * case expressions */

    /* The lower-case first word, or "" when it does not start with one. */
    const std::string &verb() const
    {
        static const std::string none;
        return !toks.empty() && toks[0].kind == Tok::Word ? toks[0].lower
                                                          : none;
    }
};

/* What is known about the statement being collected. */
struct SplitState {
    std::string verb;
    bool seen_values = false; /* insert ... values */
    bool seen_set = false;    /* update ... set */
    bool seen_select = false; /* insert ... select: its one select */
    bool body = false;        /* create procedure: the rest is its body */
    std::string prev;         /* the previous word, lower case */
    int cases = 0;            /* open case expressions: their else and end
                               * are not statements */
    int parens = 0;           /* open parentheses */
};

/* Gathers tokens into statements as they arrive, one token at a time. */
class Splitter {
  public:
    /* `sql` must outlive the splitter. */
    explicit Splitter(const std::string &sql) : sql_(sql) {}
    explicit Splitter(std::string &&) = delete;
    /* Takes token `t`; `next` is the token after it, null at the end.
     * True when `t` ended the statement under way, which is moved into
     * `done`. */
    bool add(const Token &t, const Token *next, Statement &done);
    /* The end of the text: true and the last statement into `done` when
     * one is under way. */
    bool finish(Statement &done);

  private:
    bool close(Statement &done);

    const std::string &sql_;
    Statement cur_;
    SplitState u_;
};

/* The statements of a batch one at a time, lexed and split only as far as
 * the next one needs: a batch of a million statements is never held as a
 * million statements. */
class StatementReader {
  public:
    /* `sql` must outlive the reader. */
    explicit StatementReader(const std::string &sql);
    explicit StatementReader(std::string &&) = delete;
    /* The next statement into `st`. False at the end of the batch, or
     * when its text cannot be read: then error() has a number. */
    bool next(Statement &st);
    const LexError &error() const { return err_; }

  private:
    Lexer lexer_;
    Splitter splitter_;
    Token ahead_;     /* the token after the one being added */
    bool have_ahead_; /* ahead_ holds one */
    LexError err_;
};

/* Follows the control-flow structure of a run of statements as they come:
 * if, while and else take the next statement or block, begin ... end
 * groups them, and so does begin try ... end try begin catch ... end
 * catch, one construct. Tells how deeply blocks nest, and when the
 * statements so far make whole constructs, so that a batch can run them
 * as it splits. */
class BlockTracker {
  public:
    /* Takes the next statement. False when it nests deeper than
     * kMaxNesting: its own parentheses and case expressions, or the
     * blocks around it. */
    bool add(const Statement &st);
    /* No construct is open (an if may still take an else, which the next
     * statement shows). */
    bool at_top() const
    {
        return open_.empty() || (open_.size() == 1 && open_[0] == Open::Then);
    }

  private:
    enum class Open {
        If,    /* an if waiting for its statement */
        Then,  /* an if with its statement, perhaps followed by else */
        Else,  /* an else waiting for its statement */
        While, /* a while waiting for its statement */
        Begin, /* a begin waiting for its end */
        Catch, /* an end try waiting for its begin catch */
    };
    void node_done();

    std::vector<Open> open_;
};

/* True when `st` is the else of an if. */
bool is_else(const Statement &st);

/* True when `st` is the word `first` alone, or followed by `second` alone
 * ("begin", "begin try", "end catch"); `second` null: the word alone. */
bool is_block_word(
        const Statement &st, const char *first, const char *second = nullptr);

/* Splits the tokens of `sql` into statements. */
std::vector<Statement> split_batch(
        const std::string &sql, const std::vector<Token> &toks);

} // namespace standin
