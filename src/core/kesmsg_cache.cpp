/*
 * kesmsg_cache.cpp --
 *
 *	The quick road to kesmsg. Every fetch resets fourteen elements,
 *	writes two more and reads the conversion options; through
 *	Tcl_SetVar2 and Tcl_GetVar2 each access makes and frees an object
 *	for the array name, one for the element name and one for the value.
 *	Here each interpreter gets its name objects once, and the value
 *	objects are shared: one per fixed text the resets and kesmsg(nextrow)
 *	write, and per element the object last written to it, reused while
 *	the same text is written again (a handle's name on every command).
 *	Every access still goes through Tcl_ObjSetVar2 or Tcl_ObjGetVar2, so
 *	traces on kesmsg or an element see every write and read as before.
 *
 *	A shared object is never changed in place: the variable and this
 *	table both hold a reference, so a script that appends to an element
 *	makes Tcl copy the object first.
 *
 *	The same table keeps the row elements that come again and again:
 *	one object per text of a single ASCII character (a bit, a digit)
 *	beside the empty text, made on first use, so that such a column
 *	value costs no object of its own. A script sees the same values;
 *	Tcl copies a shared object before changing it.
 */

#include "kestrin.h"

#include <tcl.h>

#include <cstring>

/* The elements the extension writes or reads, in a fixed order. */
static constexpr std::array<const char *, 23> ELEMENT_NAMES{MSG_VERSION,
        MSG_HANDLE, MSG_NULLVALUE, MSG_FLOATPREC, MSG_MAXTEXT, MSG_DATEFORMAT,
        MSG_FIXEDCHAR, MSG_MSGNO, MSG_MSGTEXT, MSG_SEVERITY, MSG_SVRNAME,
        MSG_PROCNAME, MSG_LINE, MSG_DBERR, MSG_OSERR, MSG_DBERRSTR,
        MSG_OSERRSTR, MSG_NEXTROW, MSG_RETSTATUS, MSG_COLLENGTHS, MSG_COLTYPES,
        MSG_MSGSTATE, MSG_SRVNAME};

/* The fixed texts written on every command or fetch, each one object per
 * interpreter. The empty text comes first. */
static constexpr std::array<std::string_view, 5> FIXED_TEXTS{
        "", "REG_ROW", "NO_MORE_ROWS", "NO_MORE_RESULTS", "FAIL"};

/* The index in ELEMENT_NAMES of the element `name`, or -1; at compile time
 * for the fixed tables below. */
static constexpr int
constant_index(std::string_view name)
{
    for (std::size_t i = 0; i < ELEMENT_NAMES.size(); i++) {
        if (name == ELEMENT_NAMES[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

/* The indexes of the per-command elements, in their order. */
static constexpr std::array<int, PER_COMMAND_ELEMENTS.size()>
        PER_COMMAND_INDEXES = [] {
            std::array<int, PER_COMMAND_ELEMENTS.size()> indexes{};
            for (std::size_t i = 0; i < indexes.size(); i++) {
                indexes[i] = constant_index(PER_COMMAND_ELEMENTS[i]);
            }
            return indexes;
        }();
static_assert(
        [] {
            for (int index : PER_COMMAND_INDEXES) {
                if (index < 0) {
                    return false;
                }
            }
            return true;
        }(),
        "every per-command element is one the quick road knows");

/* Key of an interpreter's objects in its associated data. */
static constexpr const char *ASSOC_KEY = "kestrin25-kesmsg";

/* One interpreter's objects; every pointer holds a reference. */
struct KesmsgObjects {
    Tcl_Interp *interp; /* the interpreter they belong to */
    Tcl_Obj *array;     /* "kesmsg" */
    std::array<Tcl_Obj *, ELEMENT_NAMES.size()> names; /* by ELEMENT_NAMES
                                                         * index */
    std::array<Tcl_Obj *, ELEMENT_NAMES.size()> last;  /* the value last
                                                         * written to each
                                                         * element, or null */
    std::array<Tcl_Obj *, FIXED_TEXTS.size()> fixed;   /* by FIXED_TEXTS
                                                         * index */
    /* The one-character texts by character, each made on first use. */
    std::array<Tcl_Obj *, 128> characters;
};

/* The objects of the interpreter last used, so that the accesses of one
 * command find them without a lookup; null when none. */
static KesmsgObjects *current = nullptr;

extern "C" {
static void free_objects(ClientData client_data, Tcl_Interp *interp) noexcept;
}

/*
 *----------------------------------------------------------------------
 *
 * new_object --
 *
 *	A string object with a reference held by the caller.
 *
 *----------------------------------------------------------------------
 */

static Tcl_Obj *
new_object(std::string_view text)
{
    Tcl_Obj *obj =
            Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size()));
    Tcl_IncrRefCount(obj);
    return obj;
}

/*
 *----------------------------------------------------------------------
 *
 * objects_of --
 *
 *	The objects of interp, made on its first use; null once the
 *	interpreter is being deleted.
 *
 *----------------------------------------------------------------------
 */

static KesmsgObjects *
objects_of(Tcl_Interp *interp)
{
    if (current != nullptr && current->interp == interp) {
        return current;
    }
    if (Tcl_InterpDeleted(interp)) {
        return nullptr;
    }
    auto *objects = static_cast<KesmsgObjects *>(
            Tcl_GetAssocData(interp, ASSOC_KEY, nullptr));
    if (objects == nullptr) {
        objects = static_cast<KesmsgObjects *>(
                static_cast<void *>(Tcl_Alloc(sizeof(KesmsgObjects))));
        objects->interp = interp;
        objects->array = new_object(KESMSG);
        for (std::size_t i = 0; i < ELEMENT_NAMES.size(); i++) {
            objects->names[i] = new_object(ELEMENT_NAMES[i]);
            objects->last[i] = nullptr;
        }
        for (std::size_t i = 0; i < FIXED_TEXTS.size(); i++) {
            objects->fixed[i] = new_object(FIXED_TEXTS[i]);
        }
        objects->characters.fill(nullptr);
        Tcl_SetAssocData(interp, ASSOC_KEY, free_objects, objects);
    }
    current = objects;
    return objects;
}

/*
 *----------------------------------------------------------------------
 *
 * free_objects --
 *
 *	Drops an interpreter's references when it is deleted. Objects still
 *	held by its variables live on until Tcl frees those.
 *
 *----------------------------------------------------------------------
 */

static void
free_objects(ClientData client_data, Tcl_Interp *) noexcept
{
    auto *objects = static_cast<KesmsgObjects *>(client_data);
    if (current == objects) {
        current = nullptr;
    }
    Tcl_DecrRefCount(objects->array);
    for (std::size_t i = 0; i < ELEMENT_NAMES.size(); i++) {
        Tcl_DecrRefCount(objects->names[i]);
        if (objects->last[i] != nullptr) {
            Tcl_DecrRefCount(objects->last[i]);
        }
    }
    for (Tcl_Obj *obj : objects->fixed) {
        Tcl_DecrRefCount(obj);
    }
    for (Tcl_Obj *obj : objects->characters) {
        if (obj != nullptr) {
            Tcl_DecrRefCount(obj);
        }
    }
    Tcl_Free(static_cast<char *>(static_cast<void *>(objects)));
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
 * value_object --
 *
 *	The object to write `text` to element `index` with: a fixed text's
 *	object, the object last written to the element when it holds the
 *	same text, or else a new object, which then becomes the element's
 *	last.
 *
 *----------------------------------------------------------------------
 */

static Tcl_Obj *
value_object(KesmsgObjects &objects, int index, const char *value)
{
    if (value[0] == '\0') {
        return objects.fixed[0];
    }
    std::string_view text(value);
    for (std::size_t i = 1; i < FIXED_TEXTS.size(); i++) {
        if (FIXED_TEXTS[i] == text) {
            return objects.fixed[i];
        }
    }
    Tcl_Obj *&last = objects.last[index];
    if (last != nullptr) {
        Tcl_Size length = 0;
        const char *bytes = Tcl_GetStringFromObj(last, &length);
        if (static_cast<std::size_t>(length) == text.size()
                && std::memcmp(bytes, text.data(), text.size()) == 0) {
            return last;
        }
        Tcl_DecrRefCount(last);
    }
    last = new_object(text);
    return last;
}

/*
 *----------------------------------------------------------------------
 *
 * kesmsg_begin, kesmsg_forget --
 *
 *	kesmsg_begin finds the objects of the interpreter a handle command
 *	is about to run in, so that its accesses need no lookup;
 *	kesmsg_forget stops using those of an interpreter being deleted
 *	(Tcl frees them with its associated data).
 *
 *----------------------------------------------------------------------
 */

void
kesmsg_begin(Tcl_Interp *interp)
{
    objects_of(interp);
}

void
kesmsg_forget(Tcl_Interp *interp)
{
    if (current != nullptr && current->interp == interp) {
        current = nullptr;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * kesmsg_quick_set, kesmsg_quick_clear, kesmsg_quick_get --
 *
 *	The quick road of set_kesmsg, clear_messages and get_kesmsg for the
 *	elements the extension knows: Tcl_ObjSetVar2 and Tcl_ObjGetVar2 with
 *	the interpreter's own name objects; kesmsg_quick_clear writes the
 *	empty text to each of the per-command elements, in order.
 *
 * Results:
 *	kesmsg_quick_set, kesmsg_quick_clear: true when the writes were made
 *	(or failed the way a Tcl_SetVar2 would, silently).
 *	kesmsg_quick_get: the value, "" for an element that is not there,
 *	or null when the public road must be taken.
 *
 *----------------------------------------------------------------------
 */

bool
kesmsg_quick_set(Tcl_Interp *interp, const char *name, const char *value)
{
    int index = element_index(name, std::strlen(name));
    KesmsgObjects *objects = index >= 0 ? objects_of(interp) : nullptr;
    if (objects == nullptr) {
        return false;
    }
    Tcl_ObjSetVar2(interp, objects->array, objects->names[index],
            value_object(*objects, index, value), TCL_GLOBAL_ONLY);
    return true;
}

bool
kesmsg_quick_clear(Tcl_Interp *interp)
{
    KesmsgObjects *objects = objects_of(interp);
    if (objects == nullptr) {
        return false;
    }
    Tcl_Obj *empty = objects->fixed[0];
    for (int index : PER_COMMAND_INDEXES) {
        Tcl_ObjSetVar2(interp, objects->array, objects->names[index], empty,
                TCL_GLOBAL_ONLY);
    }
    return true;
}

const char *
kesmsg_quick_get(Tcl_Interp *interp, const char *name)
{
    int index = element_index(name, std::strlen(name));
    KesmsgObjects *objects = index >= 0 ? objects_of(interp) : nullptr;
    if (objects == nullptr) {
        return nullptr;
    }
    Tcl_Obj *value = Tcl_ObjGetVar2(
            interp, objects->array, objects->names[index], TCL_GLOBAL_ONLY);
    return value != nullptr ? Tcl_GetString(value) : "";
}

/*
 *----------------------------------------------------------------------
 *
 * shared_text --
 *
 *	An object of interp holding `text` of `length` bytes, shared with
 *	other holders, for the empty text and a single ASCII character;
 *	null for any other text, or once the interpreter is being deleted.
 *	The caller takes its own reference (a list that holds it does).
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
shared_text(Tcl_Interp *interp, const char *text, std::size_t length)
{
    if (length > 1
            || (length == 1 && static_cast<unsigned char>(text[0]) >= 0x80)) {
        return nullptr;
    }
    KesmsgObjects *objects = objects_of(interp);
    if (objects == nullptr) {
        return nullptr;
    }
    if (length == 0) {
        return objects->fixed[0];
    }
    Tcl_Obj *&obj = objects->characters[static_cast<unsigned char>(text[0])];
    if (obj == nullptr) {
        obj = new_object(std::string_view(text, 1));
    }
    return obj;
}
