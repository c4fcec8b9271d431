// The controls of the recording shim (recording_shim.cpp), which the
// component binds in place of libquorenc.
#pragma once

#include <cstdint>

extern "C" {
// 0: report the library's own version.
void QuorShim_FakeVersion(uint32_t version);
// Non-zero: qz_init fails with the library's out-of-memory status.
void QuorShim_FailInit(int fail);
// Successful qz_init calls less qz_terminate calls.
int32_t QuorShim_InitCount(void);
// Calls of a function since the last reset.
int32_t QuorShim_Calls(const char* name);
void QuorShim_Reset(void);
}
