/*
 * text.cpp --
 *
 *	Text pointers, timestamps and writetext (see text.h).
 */

#include "text.h"

#include "errors.h"

namespace standin {

TextSource
text_source(Session &, const char *, const char *, const char *)
{
    return TextSource();
}

void
attach_text_pointer(Session &, const TextSource &, sqlite3_stmt *, Value &)
{
}

void
add_text_triggers(Session &, const std::string &, const std::string &)
{
}

void
forget_text_stamps(Session &, const std::string &)
{
}

void
writetext(TextContext &tc, const Statement &st)
{
    Message m = make_message(kMsgBackend, "writetext is not available yet.",
            st.line + tc.frame.line_base);
    tc.s.sink->message(m);
    tc.s.sink->done(DoneKind::Done, tc.more, true, -1);
}

void
write_bulk(Session &, BulkReader &, ReplySink &sink)
{
    sink.done(DoneKind::Done, false, true, -1);
}

std::array<uint8_t, 16>
make_text_pointer(const std::string &, const std::string &, int64_t)
{
    return {};
}

} // namespace standin
