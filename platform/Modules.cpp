// Module loading over dlopen/dlsym/dlclose.
//
// dlerror's text belongs to the C library and is cleared when read, so every
// failure copies it into this thread's own last-error text at once.
#include "platform/Modules.h"

#include <dlfcn.h>

#include "platform/SysUtils.h"

namespace bw {

namespace {

thread_local String GLastError;

void KeepError(const char* AFallback) {
  const char* text = ::dlerror();
  GLastError = UTF8Decode(text ? text : AFallback);
}

} // namespace

HMODULE LoadLibrary(const String& AFileName) {
  // dlopen(NULL) would hand out the program itself, and a NUL inside the name
  // would silently cut it short.
  if (AFileName.empty() || AFileName.find(u'\0') != String::npos) {
    GLastError = u"Invalid module file name";
    return nullptr;
  }
  ::dlerror();
  HMODULE module = ::dlopen(Utf8(AFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) KeepError("Cannot load module");
  return module;
}

HMODULE SafeLoadLibrary(const String& AFileName) { return LoadLibrary(AFileName); }

void* GetProcAddress(HMODULE AModule, const char* AName) {
  if (!AModule || !AName) {
    GLastError = u"Invalid module handle or symbol name";
    return nullptr;
  }
  // A symbol may legitimately be null; only dlerror tells a miss apart.
  ::dlerror();
  void* address = ::dlsym(AModule, AName);
  if (!address) KeepError("Symbol not found");
  return address;
}

bool FreeLibrary(HMODULE AModule) {
  if (!AModule) {
    GLastError = u"Invalid module handle";
    return false;
  }
  ::dlerror();
  if (::dlclose(AModule) != 0) {
    KeepError("Cannot unload module");
    return false;
  }
  return true;
}

String LastModuleError() { return GLastError; }

} // namespace bw
