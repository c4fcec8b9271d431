// Stands in for the Resource Manager over resource files in the layer's own
// format (platform/resource_format.h), which the resource compiler
// (platform/tools/rescomp.cpp) makes from a text description.
//
// Choices of this stand-in:
// - Open files form one process-wide chain, newest first. Opening a file makes
//   it the current resource file; closing the current one makes the next
//   newer-to-older file current. Get1 calls search the current file only,
//   the others the chain from the current file down.
// - Resources are read whole into a handle when first asked for (a later
//   request returns the same handle), so LoadResource has nothing left to do
//   but check that its handle is a resource.
// - Closing a file disposes its resource handles that were not detached.
// - ResError is per thread, like MemError.
#pragma once

#include "platform/mac_types.h"
#include "platform/memory.h"

// Opens the resource file at a POSIX path and makes it current; its
// reference number (above 0), or -1 with ResError set: fnfErr when it cannot
// be read, mapReadErr when it is not a well-formed file of this machine.
int16_t OpenResFilePath(const char* path);
void CloseResFile(int16_t refNum);
int16_t CurResFile();
void UseResFile(int16_t refNum);

Handle Get1Resource(ResType type, int16_t id);
Handle GetResource(ResType type, int16_t id);
int16_t Count1Resources(ResType type);
// The index-th (from 1) resource of a type in the current file, in file order.
Handle Get1IndResource(ResType type, int16_t index);
// Type and id of a resource handle.
void GetResInfo(Handle resource, int16_t* id, ResType* type, StringPtr name);
void LoadResource(Handle resource);
void DetachResource(Handle resource);
void ReleaseResource(Handle resource);
OSErr ResError();

// ---- For hosts and tests --------------------------------------------------

// Resource files opened so far in this process.
long Res_FilesOpened();
