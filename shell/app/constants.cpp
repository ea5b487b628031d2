#include "app/constants.h"

// The vocabulary lives entirely in the header; this unit gives the meta-objects a home.
