/*
 * Holds the interface's out-of-line destructor, its only definition.
 */
#include "network/istatuscheck.h"

IStatusCheck::~IStatusCheck() = default;
