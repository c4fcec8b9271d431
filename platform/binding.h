// Binds a shared library by a fixed path, once per process, as a weakly
// linked library is bound when its user loads: a library that is not there
// stays unbound for the life of the process, and each function resolves to
// its address or to null. Nothing is read from the environment.
//
// A host may set a library's path (by its name) before the first bind, to
// put a test library in its place; after the bind the path is fixed.
#pragma once

// False when the name is already bound.
bool Binding_SetPath(const char* name, const char* path);
// The library of that name, bound at the first call from the path a host
// set or else from defaultPath; null when it could not be loaded. Later calls
// return the first call's result.
void* Binding_Bind(const char* name, const char* defaultPath);
// The address of a function of a bound library; null when it has none.
void* Binding_Resolve(void* library, const char* function);
