#pragma once

#include <windows.h>

// Creates and shows the main dialog and runs the thread's message loop until the dialog ends
// it. Returns the quit code, or 0 when the dialog cannot be created.
int Run(LPWSTR commandLine, int showCommand);
