/*
 * row_loop.cpp --
 *
 *	The row loop of kesnext with a command: fetches rows through next_row
 *	and evaluates the template once per row.
 */

#include "kestrin.h"

/*
 *----------------------------------------------------------------------
 * next_row_commands --
 *
 *	kesnext handle commands ?subchar? ?tclvar colnum ...?
 *----------------------------------------------------------------------
 */

int
next_row_commands(
        ClientData client_data, Tcl_Interp *interp, int argc, const char **argv)
{
    (void)client_data;
    if (prepare_command(interp, argc, argv, 3,
                " handle ?commands? ?subchar? ?tclvar colnum ...?")
            < 0) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
