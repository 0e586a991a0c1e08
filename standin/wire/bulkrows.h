/*
 * bulkrows.h --
 *
 *	The rows of a TDS 5.0 bulk copy in: the BULK message that follows an
 *	accepted `insert bulk` holds, for each row, a 2-byte length and the
 *	row in the server's data-row layout (the NOT NULL fixed-length
 *	columns first, then the nullable and variable-length ones, found
 *	through an offset table at the row's end), followed by the data of
 *	each text and image column. The layout follows from the column
 *	descriptions the client read before (set fmtonly on select * ...).
 */

#pragma once

#include "engine.h"
#include "wire/tokens.h"

#include <string>
#include <vector>

namespace standin {

/* Decodes `data`, the whole BULK message, into rows of values in engine.h's
 * representation, one per column of `cols` (the table's columns as their
 * format token described them). False, with a reason in `error`, when the
 * data does not fit that layout. */
bool decode_bulk_rows(const std::string &data,
        const std::vector<WireColumn> &cols,
        std::vector<std::vector<Value>> &rows, std::string &error);

} // namespace standin
