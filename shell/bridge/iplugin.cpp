/*
 * Gives the plugin base its out-of-line virtual destructor.
 */
#include "bridge/iplugin.h"

IPlugin::~IPlugin() = default;
