#include "platform/binding.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct Library {
  std::string path;
  bool bound = false;
  void* handle = nullptr;
};

std::mutex gLock;
std::map<std::string, Library> gLibraries;

}  // namespace

bool Binding_SetPath(const char* name, const char* path) {
  if (!name || !path) return false;
  std::lock_guard<std::mutex> lock(gLock);
  Library& l = gLibraries[name];
  if (l.bound) return false;
  l.path = path;
  return true;
}

void* Binding_Bind(const char* name, const char* defaultPath) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(gLock);
  Library& l = gLibraries[name];
  if (!l.bound) {
    if (l.path.empty() && defaultPath) l.path = defaultPath;
    // Local binding: the library's names serve only its resolver, never a
    // later library that happens to use the same names.
    l.handle = l.path.empty() ? nullptr : dlopen(l.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    l.bound = true;
  }
  return l.handle;
}

void* Binding_Resolve(void* library, const char* function) {
  if (!library || !function) return nullptr;
  return dlsym(library, function);
}
