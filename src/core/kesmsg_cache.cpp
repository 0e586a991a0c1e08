/*
 * kesmsg_cache.cpp --
 *
 *	The quick road to kesmsg for the length of one command. Every fetch
 *	resets fourteen elements and reads the conversion options, and
 *	through Tcl_SetVar2 and Tcl_GetVar2 each access costs a full name
 *	lookup and three objects. While neither the array nor any of its
 *	elements carries a trace, no script can run between two accesses,
 *	so the array is looked up once per command, an element is found in
 *	the array's own table, a write of the text an element already holds
 *	is left out (no script can tell) and a read takes the value
 *	directly. As soon as a trace exists, or Tcl has evaluated anything
 *	since the lookup (its command count moved), every access takes the
 *	public road again, so traces see every write and read as before.
 *
 *	This file alone uses Tcl's internal declarations; it switches itself
 *	off unless the running Tcl is the release it was compiled against,
 *	and builds that lack the declarations (the fuzz programs) take the
 *	public road always.
 */

#include "kestrin.h"

#include <tcl.h>

#include <cstddef>
#include <cstring>

#if __has_include(<tclInt.h>)
#include <tclInt.h>

/* The elements the extension writes or reads, in a fixed order. */
static constexpr std::array<const char *, 23> ELEMENT_NAMES{MSG_VERSION,
        MSG_HANDLE, MSG_NULLVALUE, MSG_FLOATPREC, MSG_MAXTEXT, MSG_DATEFORMAT,
        MSG_FIXEDCHAR, MSG_MSGNO, MSG_MSGTEXT, MSG_SEVERITY, MSG_SVRNAME,
        MSG_PROCNAME, MSG_LINE, MSG_DBERR, MSG_OSERR, MSG_DBERRSTR,
        MSG_OSERRSTR, MSG_NEXTROW, MSG_RETSTATUS, MSG_COLLENGTHS, MSG_COLTYPES,
        MSG_MSGSTATE, MSG_SRVNAME};

/* The array as found for the current command. */
struct KesmsgCache {
    Tcl_Interp *interp; /* interpreter of the lookup, or null */
    int cmd_count;      /* its command count at the lookup */
    Var *array;         /* its global kesmsg, an array without traces */
    std::array<Var *, ELEMENT_NAMES.size()> elements; /* by ELEMENT_NAMES
                                                       * index; null when
                                                       * not there */
};

static KesmsgCache cache;

/* 1 when the running Tcl is the one compiled against, 0 when not, -1
 * before the first check. */
static int cache_usable = -1;

/* "kesmsg" as an object, for the array lookup; made once, never freed. */
static Tcl_Obj *kesmsg_name = nullptr;

/*
 *----------------------------------------------------------------------
 *
 * var_of_entry --
 *
 *	The variable of an entry of an array's table.
 *
 *----------------------------------------------------------------------
 */

static Var *
var_of_entry(Tcl_HashEntry *entry)
{
    return reinterpret_cast<Var *>(
            reinterpret_cast<char *>(entry) - offsetof(VarInHash, entry));
}

/*
 *----------------------------------------------------------------------
 *
 * cache_valid --
 *
 *	Tells whether the cache still describes interp: nothing was
 *	evaluated in it since the lookup, so no trace was added and no
 *	element was unset.
 *
 *----------------------------------------------------------------------
 */

static bool
cache_valid(Tcl_Interp *interp)
{
    return cache.interp != nullptr && cache.interp == interp
           && reinterpret_cast<Interp *>(interp)->cmdCount == cache.cmd_count;
}

/*
 *----------------------------------------------------------------------
 *
 * element_index --
 *
 *	The index of an element name of `length` bytes in ELEMENT_NAMES, or
 *	-1.
 *
 *----------------------------------------------------------------------
 */

static int
element_index(const char *name, std::size_t length)
{
    /* The length and a character or two single out the one candidate,
     * which is then compared whole. Indexes as in ELEMENT_NAMES. */
    int index = -1;
    char first = length > 0 ? name[0] : '\0';
    char second = length > 1 ? name[1] : '\0';
    switch (length) {
    case 4:
        index = 12;
        break;
    case 5:
        index = first == 'm' ? 7 : first == 'd' ? 13 : 14;
        break;
    case 6:
        index = 1;
        break;
    case 7:
        index = first == 'v'   ? 0
                : first == 'n' ? 17
                : first == 'm' ? (second == 'a' ? 4 : 8)
                               : (second == 'v' ? 10 : 22);
        break;
    case 8:
        index = first == 's'   ? 9
                : first == 'p' ? 11
                : first == 'd' ? 15
                : first == 'o' ? 16
                : first == 'c' ? 20
                               : 21;
        break;
    case 9:
        index = first == 'n' ? 2 : first == 'r' ? 18 : (second == 'l' ? 3 : 6);
        break;
    case 10:
        index = first == 'd' ? 5 : 19;
        break;
    default:
        return -1;
    }
    return std::memcmp(ELEMENT_NAMES[index], name, length) == 0 ? index : -1;
}

/*
 *----------------------------------------------------------------------
 *
 * find_element --
 *
 *	The variable of kesmsg(name) in the cached array, or null when the
 *	element does not exist or is not a plain defined scalar.
 *
 *----------------------------------------------------------------------
 */

static Var *
find_element(const char *name)
{
    int index = element_index(name, std::strlen(name));
    if (index >= 0) {
        return cache.elements[index];
    }
    /* A key object for the lookup only: the table's hash and compare
     * functions read its bytes and length and nothing else. */
    Tcl_Obj key;
    std::memset(&key, 0, sizeof key);
    key.refCount = 1;
    key.bytes = const_cast<char *>(name);
    key.length = static_cast<int>(std::strlen(name));
    Tcl_HashEntry *entry =
            Tcl_FindHashEntry(&cache.array->value.tablePtr->table,
                    reinterpret_cast<const char *>(&key));
    if (entry == nullptr) {
        return nullptr;
    }
    Var *var = var_of_entry(entry);
    if ((var->flags & (VAR_ARRAY | VAR_LINK | VAR_DEAD_HASH)) != 0
            || var->value.objPtr == nullptr) {
        return nullptr;
    }
    return var;
}

/*
 *----------------------------------------------------------------------
 *
 * kesmsg_begin --
 *
 *	Looks kesmsg up for a command that is about to write and read it,
 *	and keeps it when it is an array on which no trace is set, neither
 *	on the array nor on any element. Called by the common preparation
 *	of the handle commands; every access after it in the same command
 *	takes the quick road until Tcl evaluates anything.
 *
 *----------------------------------------------------------------------
 */

void
kesmsg_begin(Tcl_Interp *interp)
{
    cache.interp = nullptr;
    if (cache_usable < 0) {
        int major = 0;
        int minor = 0;
        int patch = 0;
        int type = 0;
        Tcl_GetVersion(&major, &minor, &patch, &type);
        cache_usable = major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION
                       && patch == TCL_RELEASE_SERIAL;
        if (cache_usable) {
            kesmsg_name = Tcl_NewStringObj(KESMSG, -1);
            Tcl_IncrRefCount(kesmsg_name);
        }
    }
    if (!cache_usable) {
        return;
    }
    Interp *ip = reinterpret_cast<Interp *>(interp);
    /* Variable resolvers may hand out variables of their own. */
    if (ip->resolverPtr != nullptr || ip->globalNsPtr->varResProc != nullptr) {
        return;
    }
    Var *array_of_part = nullptr;
    Var *array = TclObjLookupVar(interp, kesmsg_name, nullptr, TCL_GLOBAL_ONLY,
            "read", 0, 0, &array_of_part);
    if (array == nullptr || !TclIsVarArray(array)
            || (array->flags & (VAR_ALL_TRACES | VAR_LINK | VAR_DEAD_HASH))
                       != 0) {
        return;
    }
    /* One walk over the elements both checks for traces and finds the
     * elements the command will touch. */
    cache.elements.fill(nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry =
                    Tcl_FirstHashEntry(&array->value.tablePtr->table, &search);
            entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
        Var *var = var_of_entry(entry);
        if ((var->flags & VAR_ALL_TRACES) != 0) {
            return;
        }
        Tcl_Obj *key = entry->key.objPtr;
        int length = 0;
        const char *name = Tcl_GetStringFromObj(key, &length);
        int index = element_index(name, static_cast<std::size_t>(length));
        if (index >= 0
                && (var->flags & (VAR_ARRAY | VAR_LINK | VAR_DEAD_HASH)) == 0
                && var->value.objPtr != nullptr) {
            cache.elements[index] = var;
        }
    }
    cache.interp = interp;
    cache.cmd_count = ip->cmdCount;
    cache.array = array;
}

/*
 *----------------------------------------------------------------------
 *
 * kesmsg_forget --
 *
 *	Drops the cache of an interpreter that is being deleted.
 *
 *----------------------------------------------------------------------
 */

void
kesmsg_forget(Tcl_Interp *interp)
{
    if (cache.interp == interp) {
        cache.interp = nullptr;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * kesmsg_quick_set, kesmsg_quick_get --
 *
 *	The quick road of set_kesmsg and get_kesmsg, taken while the cache
 *	describes interp and the element exists as a plain scalar. A write of
 *	the text the element holds already is left out.
 *
 * Results:
 *	kesmsg_quick_set: true when the write was dealt with.
 *	kesmsg_quick_get: the value, or null when the public road must be
 *	taken.
 *
 *----------------------------------------------------------------------
 */

bool
kesmsg_quick_set(Tcl_Interp *interp, const char *name, const char *value)
{
    if (!cache_valid(interp)) {
        return false;
    }
    Var *var = find_element(name);
    if (var == nullptr) {
        return false;
    }
    Tcl_Obj *old = var->value.objPtr;
    std::size_t length = std::strlen(value);
    if (old->bytes != nullptr && static_cast<std::size_t>(old->length) == length
            && std::memcmp(old->bytes, value, length) == 0) {
        return true;
    }
    /* The names are read only by traces and error messages, and neither
     * can arise here. */
    Tcl_Obj part2;
    std::memset(&part2, 0, sizeof part2);
    part2.refCount = 1;
    part2.bytes = const_cast<char *>(name);
    part2.length = static_cast<int>(std::strlen(name));
    TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(var),
            reinterpret_cast<Tcl_Var>(cache.array), kesmsg_name, &part2,
            Tcl_NewStringObj(value, static_cast<int>(length)), TCL_GLOBAL_ONLY);
    return true;
}

const char *
kesmsg_quick_get(Tcl_Interp *interp, const char *name)
{
    if (!cache_valid(interp)) {
        return nullptr;
    }
    Var *var = find_element(name);
    return var != nullptr ? Tcl_GetString(var->value.objPtr) : nullptr;
}

#else

/* Built without Tcl's internal declarations: every access takes the
 * public road. */

void
kesmsg_begin(Tcl_Interp *)
{
}

void
kesmsg_forget(Tcl_Interp *)
{
}

bool
kesmsg_quick_set(Tcl_Interp *, const char *, const char *)
{
    return false;
}

const char *
kesmsg_quick_get(Tcl_Interp *, const char *)
{
    return nullptr;
}

#endif
