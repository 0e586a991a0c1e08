/*
 * bulkcopy.h --
 *
 *	Bulk copy in: `insert bulk t` names the table and answers with a
 *	DONE; the rows then arrive as a BULK message, which the wire layer
 *	decodes (bulkrows.*) into values that are inserted here through the
 *	stand-in's own insert statements, all of one message or none.
 */

#pragma once

#include "sql/batch.h"
#include "engine.h"
#include "sql/session.h"

namespace standin {

/* insert bulk [db..]table: readies `s` for the rows; false, with the
 * message in `err`, when the table is not there. */
bool start_bulk_copy(Session &s, const Statement &st, int line, Message &err);

} // namespace standin
