/*
 * message_accumulation.cpp --
 *
 *	Fuzz target for the DB-Library handlers and the accumulation of
 *	server messages into kesmsg(msgno) and kesmsg(msgtext). The input is
 *	a program of reports (server messages and DB-Library errors for open
 *	slots, the slot being opened, or a connection no slot holds), unsets
 *	of kesmsg elements or of the whole array, and resets; after every
 *	step kesmsg must equal what the handler rules give.
 */

#include "kestrin.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

Tcl_Interp *interp;
char fake_connections[MAX_CONNECTIONS + 1]; /* addresses used as DBPROCESS */

struct Reader {
    const uint8_t *p;
    const uint8_t *end;
    bool more() const { return p < end; }
    uint64_t take(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes && p < end; i++) {
            value |= static_cast<uint64_t>(*p++) << (8 * i);
        }
        return value;
    }
    std::string text()
    {
        size_t length = take(1);
        std::string s;
        while (length-- > 0 && p < end) {
            s.push_back(static_cast<char>(*p++));
        }
        return s.c_str(); /* the handlers get C strings */
    }
};

std::string
element(const char *name)
{
    const char *value = Tcl_GetVar2(interp, KESMSG, name, TCL_GLOBAL_ONLY);
    return value != nullptr ? value : "";
}

void
add_line(std::string &list, const std::string &line)
{
    if (!list.empty()) {
        list += "\n";
    }
    list += line;
}

/* The DBPROCESS a report names and the slot it belongs to (-1: none). */
DBPROCESS *
pick_connection(uint64_t choice, int &slot)
{
    int k = static_cast<int>(choice % (MAX_CONNECTIONS + 2));
    if (k < MAX_CONNECTIONS) {
        slot = conn_slots[k].dbproc != nullptr ? k : -1;
        if (slot < 0 && opening_slot >= 0) {
            slot = opening_slot;
        }
        return reinterpret_cast<DBPROCESS *>(&fake_connections[k]);
    }
    if (k == MAX_CONNECTIONS) {
        /* A connection no slot holds, as during dbopen. */
        slot = opening_slot;
        return reinterpret_cast<DBPROCESS *>(
                &fake_connections[MAX_CONNECTIONS]);
    }
    /* Null: the slot being opened, else the lowest slot without one. */
    slot = opening_slot;
    if (slot < 0) {
        for (int i = 0; i < MAX_CONNECTIONS; i++) {
            if (conn_slots[i].dbproc == nullptr) {
                slot = i;
                break;
            }
        }
    }
    return nullptr;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    callback_interp = interp;
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, data + size};
    /* Which slots hold a connection, and whether a dbopen is running. */
    uint64_t open = in.take(7);
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        bool used = ((open >> i) & 1) != 0;
        conn_slots[i].in_use = used ? 1 : 0;
        conn_slots[i].dbproc =
                used ? reinterpret_cast<DBPROCESS *>(&fake_connections[i])
                     : nullptr;
    }
    uint64_t opening = in.take(1);
    opening_slot = -1;
    if (opening < MAX_CONNECTIONS && conn_slots[opening].dbproc == nullptr) {
        opening_slot = static_cast<int>(opening);
    }

    Tcl_UnsetVar(interp, KESMSG, TCL_GLOBAL_ONLY);
    clear_messages(interp);
    std::string msgno;
    std::string msgtext;
    std::string handle = element(MSG_HANDLE);

    while (in.more()) {
        uint64_t op = in.take(1) % 5;
        if (op == 0) {
            int32_t number = static_cast<int32_t>(in.take(4));
            int line = static_cast<int>(static_cast<int32_t>(in.take(4)));
            int slot = -1;
            DBPROCESS *dbproc = pick_connection(in.take(1), slot);
            std::string text = in.text();
            std::string proc = in.text();
            message_handler(dbproc, number, 1, 16, text.data(),
                    const_cast<char *>("SERVER"), proc.data(), line);
            if (slot >= 0) {
                add_line(msgno, std::to_string(number));
                add_line(msgtext, text);
                handle = "kestrin" + std::to_string(slot);
                FUZZ_CHECK(
                        element(MSG_LINE)
                        == std::to_string(static_cast<unsigned short>(line)));
                FUZZ_CHECK(element(MSG_PROCNAME) == proc);
            }
        } else if (op == 1) {
            int oserr = static_cast<int>(static_cast<int32_t>(in.take(4)));
            int slot = -1;
            DBPROCESS *dbproc = pick_connection(in.take(1), slot);
            std::string dberrstr = in.text();
            std::string oserrstr = in.text();
            bool null_text = (oserr & 1) != 0;
            int rc = error_handler(dbproc, 9, 20004, oserr,
                    null_text ? nullptr : dberrstr.data(), oserrstr.data());
            FUZZ_CHECK(rc == INT_CANCEL);
            if (slot >= 0) {
                handle = "kestrin" + std::to_string(slot);
                FUZZ_CHECK(element(MSG_OSERR) == std::to_string(oserr));
                FUZZ_CHECK(element(MSG_DBERRSTR)
                           == (null_text ? std::string() : dberrstr));
                FUZZ_CHECK(element(MSG_OSERRSTR)
                           == (oserr > 0 ? oserrstr : std::string()));
            }
        } else if (op == 2) {
            /* The script unsets one of the two lists: it counts as empty. */
            if (in.take(1) % 2 == 0) {
                Tcl_UnsetVar2(interp, KESMSG, MSG_MSGNO, TCL_GLOBAL_ONLY);
                msgno.clear();
            } else {
                Tcl_UnsetVar2(interp, KESMSG, MSG_MSGTEXT, TCL_GLOBAL_ONLY);
                msgtext.clear();
            }
        } else if (op == 3) {
            Tcl_UnsetVar(interp, KESMSG, TCL_GLOBAL_ONLY);
            msgno.clear();
            msgtext.clear();
            handle.clear();
        } else {
            clear_messages(interp);
            msgno.clear();
            msgtext.clear();
        }
        FUZZ_CHECK(element(MSG_MSGNO) == msgno);
        FUZZ_CHECK(element(MSG_MSGTEXT) == msgtext);
        FUZZ_CHECK(element(MSG_HANDLE) == handle);
    }
    opening_slot = -1;
    return 0;
}
