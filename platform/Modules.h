// Loading shared libraries at run time and finding their symbols (over
// dlopen). Nothing here prints or asks anything: a failure gives null or
// false, and LastModuleError tells why.
#pragma once

#include "platform/System.h"

namespace bw {

using HMODULE = void*;

// Loads the library (a bare file name is searched the system's way, a name
// with a slash is a path) with every symbol bound at once and kept local to
// it. Null on failure, including for an empty name.
HMODULE LoadLibrary(const String& AFileName);
// The same: there is no error dialog here to suppress.
HMODULE SafeLoadLibrary(const String& AFileName);
// The address of AName in the module, or null (also for a null module or name).
void* GetProcAddress(HMODULE AModule, const char* AName);
// Drops one reference to the module; false for a null module or on failure.
bool FreeLibrary(HMODULE AModule);
// Why the last failing call above on this thread failed; empty when none has.
String LastModuleError();

} // namespace bw
