#include "platform/descriptors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

struct AEDescData {
  std::vector<uint8_t> bytes;
  std::vector<AEDesc> items;  // of a list
};

namespace {

std::atomic<long> gLive{0};
std::mutex gFaultsLock;
std::map<AECall, OSErr> gFaults;

// The status a test set for this call, consumed.
OSErr Fault(AECall call) {
  std::lock_guard<std::mutex> lock(gFaultsLock);
  auto it = gFaults.find(call);
  if (it == gFaults.end()) return noErr;
  const OSErr status = it->second;
  gFaults.erase(it);
  return status;
}

AEDesc Make(DescType type, AEDescData* data) {
  ++gLive;
  return AEDesc{type, data};
}

AEDesc Copy(const AEDesc& desc) {
  if (!desc.dataHandle) return AEDesc{desc.descriptorType, nullptr};
  auto* data = new AEDescData{desc.dataHandle->bytes, {}};
  for (const AEDesc& item : desc.dataHandle->items) data->items.push_back(Copy(item));
  return Make(desc.descriptorType, data);
}

void Release(AEDesc* desc) {
  if (desc->dataHandle) {
    for (AEDesc& item : desc->dataHandle->items) Release(&item);
    delete desc->dataHandle;
    --gLive;
  }
  AEInitializeDesc(desc);
}

}  // namespace

void AEInitializeDesc(AEDesc* desc) {
  if (desc) *desc = AEDesc{typeNull, nullptr};
}

OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result) {
  if (!desc || !result) return paramErr;
  AEInitializeDesc(result);
  if (OSErr e = Fault(AECall::kCoerce)) return e;
  if (desc->descriptorType != toType && toType != typeWildCard) return errAECoercionFail;
  *result = Copy(*desc);
  return noErr;
}

OSErr AECountItems(const AEDescList* list, int32_t* count) {
  if (!list || !count) return paramErr;
  if (OSErr e = Fault(AECall::kCount)) return e;
  if (list->descriptorType == typeNull) return errAEWrongDataType;
  *count = list->descriptorType == typeAEList && list->dataHandle ? int32_t(list->dataHandle->items.size()) : 1;
  return noErr;
}

OSErr AEGetNthPtr(const AEDescList* list, int32_t index, DescType desiredType, AEKeyword* keyword, DescType* typeCode,
                  void* data, Size maximumSize, Size* actualSize) {
  if (!list || (!data && maximumSize > 0) || maximumSize < 0) return paramErr;
  if (OSErr e = Fault(AECall::kGetNth)) return e;
  if (list->descriptorType == typeNull) return errAEWrongDataType;
  const AEDesc* item = list;
  if (list->descriptorType == typeAEList) {
    const size_t n = list->dataHandle ? list->dataHandle->items.size() : 0;
    if (index < 1 || size_t(index) > n) return errAEIllegalIndex;
    item = &list->dataHandle->items[size_t(index) - 1];
  } else if (index != 1) {
    return errAEIllegalIndex;
  }
  if (item->descriptorType != desiredType && desiredType != typeWildCard) return errAECoercionFail;
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t>& bytes = item->dataHandle ? item->dataHandle->bytes : empty;
  const size_t n = std::min(bytes.size(), size_t(maximumSize));
  if (n) std::memcpy(data, bytes.data(), n);
  if (keyword) *keyword = typeWildCard;
  if (typeCode) *typeCode = item->descriptorType;
  if (actualSize) *actualSize = Size(bytes.size());
  return noErr;
}

OSErr AEDisposeDesc(AEDesc* desc) {
  if (!desc) return paramErr;
  Release(desc);
  return noErr;
}

OSErr AECreateDesc(DescType typeCode, const void* data, Size dataSize, AEDesc* result) {
  if (!result || dataSize < 0 || (!data && dataSize > 0)) return paramErr;
  const auto* p = static_cast<const uint8_t*>(data);
  *result = Make(typeCode, new AEDescData{std::vector<uint8_t>(p, p + dataSize), {}});
  return noErr;
}

OSErr AE_CreateList(const AEDesc* items, int32_t count, AEDescList* result) {
  if (!result || count < 0 || (!items && count > 0)) return paramErr;
  auto* data = new AEDescData{};
  for (int32_t i = 0; i < count; ++i) data->items.push_back(Copy(items[i]));
  *result = Make(typeAEList, data);
  return noErr;
}

long AE_LiveDescs() { return gLive; }

void AE_FailNextCall(AECall call, OSErr status) {
  std::lock_guard<std::mutex> lock(gFaultsLock);
  if (status == noErr)
    gFaults.erase(call);
  else
    gFaults[call] = status;
}

void AE_ClearFaults() {
  std::lock_guard<std::mutex> lock(gFaultsLock);
  gFaults.clear();
}
