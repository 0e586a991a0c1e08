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

#include "lexer.h"

#include <string>
#include <vector>

namespace standin {

struct Statement {
    std::vector<Token> toks; /* the statement's tokens, `;` removed */
    std::string text;        /* its source text, comments included */
    int line = 1;            /* line of its first token in the batch */

    /* The lower-case first word, or "" when it does not start with one. */
    const std::string &verb() const
    {
        static const std::string none;
        return !toks.empty() && toks[0].kind == Tok::Word ? toks[0].lower
                                                          : none;
    }
};

/* Splits the tokens of `sql` into statements. */
std::vector<Statement> split_batch(
        const std::string &sql, const std::vector<Token> &toks);

} // namespace standin
