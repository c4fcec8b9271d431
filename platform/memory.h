// Stands in for the Memory Manager: pointer blocks and relocatable handles,
// with MemError reporting the result of the calling thread's last call.
//
// Choices of this stand-in:
// - Every block has exactly the size asked for, so that AddressSanitizer
//   reports a read past the end of a short handle or pointer.
// - A handle is a master pointer; resizing moves its data. A locked handle
//   (HLock) cannot be resized (memLockedErr), since its data may not move.
// - Purgeable handles (HPurge) are never purged: nothing runs short of memory.
// - A null handle is nilHandleErr (-109) for every handle call.
// - MemError is per thread, so instances on different threads do not read
//   each other's results.
#pragma once

#include "platform/mac_types.h"

using Ptr = char*;
using Handle = char**;

Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size newSize);
void HLock(Handle h);
void HUnlock(Handle h);
void HPurge(Handle h);
void HNoPurge(Handle h);
// A new handle holding a copy of byteCount bytes at source.
OSErr PtrToHand(const void* source, Handle* destination, Size byteCount);

OSErr MemError();

// ---- For hosts and tests --------------------------------------------------

// Pointer blocks and handles not yet disposed.
long Mem_LiveBlocks();
// Makes the n-th allocation from now fail (1: the next one), as if memory
// had run out; 0 cancels. Every call that makes or grows a block counts.
void Mem_FailNthAllocation(long n);
// True while a failure set by Mem_FailNthAllocation is still to come.
bool Mem_FailurePending();
// Whether the handle is marked purgeable, locked.
bool Mem_IsPurgeable(Handle h);
bool Mem_IsLocked(Handle h);
