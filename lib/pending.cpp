// Weak stand-ins for operations whose areas have not landed yet, so that the
// library links while it grows.  Each area's own definition replaces its
// stand-in; delete a line here when its area lands, and this file with the last.
#include "internal.h"

extern "C" {
}
