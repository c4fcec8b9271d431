// Stands in for the part of CoreFoundation the components use: reference
// counted strings, numbers, booleans and data, and the application
// preferences (copy, set, synchronise).
//
// Choices of this stand-in:
// - The preferences of each application domain live in a process-wide
//   store that stands for the files on disk. A process sees its own view:
//   CFPreferencesSetAppValue changes the view, CFPreferencesAppSynchronize
//   writes the view's changes to the store and reads the store back. What
//   another program writes into the store (CFPreferences_WriteOutside, as a
//   preference pane would) is seen after the next synchronisation.
// - Objects are counted; constant strings (CFSTR) and the two booleans are
//   never freed. CFPreferences_LiveObjects counts the others.
#pragma once

#include <cstdint>

#include "platform/mac_types.h"

using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;
using CFTypeID = unsigned long;
using CFIndex = long;
struct __CFString;
using CFStringRef = const __CFString*;
struct __CFNumber;
using CFNumberRef = const __CFNumber*;
struct __CFBoolean;
using CFBooleanRef = const __CFBoolean*;
struct __CFData;
using CFDataRef = const __CFData*;
struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
using CFStringEncoding = uint32_t;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);

CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
// The integer the string begins with (after blanks, with a sign); 0 when it
// begins with none; INT32_MAX or INT32_MIN when it does not fit.
int32_t CFStringGetIntValue(CFStringRef str);
// A constant string, made once per text and never freed.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(text) __CFStringMakeConstantString("" text "")

enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberDoubleType = 13,
};
CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
// Converts to the type asked for; false when the value did not convert
// exactly (it is still stored, truncated or saturated).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

CFTypeID CFBooleanGetTypeID();
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);

// The value of the key in the application's view, retained for the caller
// (who releases it), or null.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// Sets (null: removes) the key in the application's view.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
// Writes the view's changes to the store and reads it back; true.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

// ---- For hosts and tests --------------------------------------------------

// Writes (null: removes) a key into the store as another program would.
void CFPreferences_WriteOutside(const char* applicationID, const char* key, CFPropertyListRef value);
// The value in the store, retained, or null.
CFPropertyListRef CFPreferences_ReadOutside(const char* applicationID, const char* key);
// Empties the store and every view.
void CFPreferences_Reset();
// Counted objects not yet freed.
long CFPreferences_LiveObjects();

// ---- Strings as the dialogs' accessors read them ------------------------------

// Strings hold bytes: Mac Roman in, Mac Roman out, as the components' texts.
constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
// A new string of the characters of a length-prefixed string; null for null.
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStringPtr pStr, CFStringEncoding encoding);
// Characters in the string; 0 for null or another type.
CFIndex CFStringGetLength(CFStringRef theString);
// Writes the characters and a zero into buffer; false, writing nothing, when
// they do not fit bufferSize bytes or theString is not a string.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
