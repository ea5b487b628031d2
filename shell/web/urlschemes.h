#pragma once

// Registers the shell's own URL schemes "zivzip" and "zivfile" with the web engine.
// Must run before the application object is created (the web engine reads the registry when it
// starts); registering the same scheme twice in one process is harmless.
void registerUrlSchemes();
