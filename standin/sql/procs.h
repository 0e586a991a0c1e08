/*
 * procs.h --
 *
 *	Stored procedures: kept as their source text in each database's
 *	kes_procedures table, so they survive a restart, and parsed again
 *	(header and body) when they are run. exec.cpp runs the body in a Frame
 *	of its own.
 */

#pragma once

#include "sql/batch.h"
#include "engine.h"
#include "sql/session.h"

#include <string>
#include <vector>

namespace standin {

struct ProcParam {
    std::string name; /* "@p" */
    Column type;
    bool output = false;
    bool has_default = false;
    std::vector<Token> def; /* the default's tokens */
};

struct ProcDef {
    std::string name;
    std::vector<ProcParam> params;
    std::vector<Statement> body;
};

/* Parses `create procedure NAME [@p type [= default] [output], ...] as
 * BODY` from its source text. Lines count from the `create` line. */
bool parse_procedure(
        const Family &f, const std::string &source, ProcDef &def, Message &err);

/* Stores the source of a new procedure; false with 2714 when one of that
 * name exists. */
bool store_procedure(Session &s, const std::string &name,
        const std::string &source, Message &err, int line);

/* Loads and parses procedure `name`; false with 2812 when unknown. */
bool load_procedure(Session &s, const std::string &name, ProcDef &def,
        Message &err, int line);

/* Removes procedure `name`; false with 3701 when unknown. */
bool remove_procedure(
        Session &s, const std::string &name, Message &err, int line);

} // namespace standin
