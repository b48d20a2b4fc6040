#include "host/loaded_library.h"

#include <dlfcn.h>

namespace host {

LibrarySymbols::LibrarySymbols(const char* soname) : soname_(soname) {
  // Lazily bound, as a linked library is: binding all of a library's and its dependencies'
  // functions at once would cost a short run a third of a millisecond.
  handle_ = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = ::dlerror();
    failure_ = reason ? reason : "unknown reason";
  }
}

void* LibrarySymbols::address_of(const char* name) {
  if (!handle_) return nullptr;
  void* address = ::dlsym(handle_, name);
  if (!address && failure_.empty()) failure_ = std::string(soname_) + " lacks " + name;
  return address;
}

}  // namespace host
