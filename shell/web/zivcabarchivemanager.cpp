#include "web/zivcabarchivemanager.h"
// Filled in once the zivcab library's interface is published.
