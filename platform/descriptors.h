// Stands in for the few Apple Event Manager descriptor calls that read a
// Navigation Services reply: coerce a descriptor, count a list's items, copy
// out the n-th item, dispose.
//
// Choices of this stand-in:
// - A descriptor holds a copy of its bytes; a list ('list') holds copies of
//   its items. Every descriptor made must be disposed (AE_LiveDescs counts
//   them).
// - Coercion knows no conversions: a descriptor coerces to its own type (a
//   copy) and to nothing else, errAECoercionFail. In particular a list does
//   not coerce to the type of its items.
// - A descriptor that is not a list counts as a list of itself: one item.
// - Tests may make the next call of a kind fail (AE_FailNextCall), to play
//   a reply that fails part way through.
#pragma once

#include "platform/mac_types.h"

using DescType = OSType;
using AEKeyword = OSType;
struct AEDescData;
using AEDataStorage = AEDescData*;

struct AEDesc {
  DescType descriptorType;
  AEDataStorage dataHandle;
};
using AEDescList = AEDesc;

constexpr DescType typeNull = FourCharCode("null");
constexpr DescType typeAEList = FourCharCode("list");
constexpr DescType typeWildCard = FourCharCode("****");
constexpr DescType typeFSS = FourCharCode("fss ");

enum : OSErr {
  errAECoercionFail = -1700,
  errAEWrongDataType = -1703,
  errAEIllegalIndex = -1719,
};

// A null descriptor: type 'null', no data.
void AEInitializeDesc(AEDesc* desc);
// result is a null descriptor on failure.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result);
OSErr AECountItems(const AEDescList* list, int32_t* count);
// Copies at most maximumSize bytes of item index (from 1) as desiredType
// (typeWildCard: as it is) into data; actualSize is the item's whole size.
// keyword, typeCode and actualSize may be null.
OSErr AEGetNthPtr(const AEDescList* list, int32_t index, DescType desiredType, AEKeyword* keyword, DescType* typeCode,
                  void* data, Size maximumSize, Size* actualSize);
// Releases the descriptor's data and makes it a null descriptor; a null
// descriptor may be disposed again.
OSErr AEDisposeDesc(AEDesc* desc);

// ---- For hosts and tests --------------------------------------------------

OSErr AECreateDesc(DescType typeCode, const void* data, Size dataSize, AEDesc* result);
// A list of copies of the given descriptors.
OSErr AE_CreateList(const AEDesc* items, int32_t count, AEDescList* result);
// Descriptors made and not yet disposed.
long AE_LiveDescs();

enum class AECall { kCoerce, kCount, kGetNth };
// The next call of that kind returns status (and does nothing else);
// AE_ClearFaults cancels every pending one.
void AE_FailNextCall(AECall call, OSErr status);
void AE_ClearFaults();
