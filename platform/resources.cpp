/*
 * Keeps opened resource files in memory and answers lookups by type, id or index with handles.
 * OpenResFilePath parses a file completely before adding it to the chain; the lookups then find a
 * resource in the current file, or from there towards older files, and make its handle on first
 * request. The chain and the current reference number are shared by all threads under one lock,
 * while the error code belongs to the calling thread. Detaching or releasing a handle only breaks
 * its link to the resource, whose bytes stay until the file is closed.
 */
#include "platform/resources.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/resource_format.h"

namespace {

// data stays filled after the handle is made, so a request after DetachResource or ReleaseResource
// builds a fresh handle from it.
struct Resource {
  ResType type;
  int16_t id;
  std::vector<char> data;
  Handle handle = nullptr;  // made at the first request; null once detached
};

// The vector keeps file order, which Get1IndResource counts in, and does not change once the file
// is in the chain, so pointers into it hold while the file is open.
struct ResourceFile {
  int16_t refNum;
  std::vector<Resource> resources;
};

// Guards gChain, gCurrent and gNextRefNum. It is not recursive: FileOf, FindIn, ResourceOf and
// Materialise expect it to be held and must not take it themselves.
std::mutex gLock;
std::vector<std::unique_ptr<ResourceFile>> gChain;  // oldest first
// 0 means no current file; no file gets that number, as numbering starts at 2.
int16_t gCurrent = 0;
int16_t gNextRefNum = 2;
std::atomic<long> gFilesOpened{0};
thread_local OSErr tResError = noErr;

// Copies the bytes because the position may not be aligned for a direct 32-bit read. The caller
// must have checked that 4 bytes are there.
uint32_t ReadWord(const std::vector<char>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Parses a whole file; false for anything but a well-formed file of this
// machine's byte order.
bool Parse(const std::vector<char>& bytes, std::vector<Resource>* out) {
  using namespace resfile;
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) return false;
  if (ReadWord(bytes, 4) != kVersion || ReadWord(bytes, 8) != kByteOrderMark) return false;
  const uint32_t count = ReadWord(bytes, 12);
  size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes the end, so this unsigned subtraction cannot wrap. Comparing against what is
    // left also avoids overflow in at plus a large size from the file.
    if (bytes.size() - at < kEntryHeaderSize) return false;
    Resource r;
    r.type = ReadWord(bytes, at);
    const auto id = int32_t(ReadWord(bytes, at + 4));
    const uint32_t size = ReadWord(bytes, at + 8);
    at += kEntryHeaderSize;
    if (id < INT16_MIN || id > INT16_MAX || size > bytes.size() - at) return false;
    r.id = int16_t(id);
    r.data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    at += size;
    // A size of 5 is padded to 8, so 3 bytes are skipped. The padding must be present even after
    // the last resource.
    const uint32_t pad = Padded(size) - size;
    if (bytes.size() - at < pad) return false;
    at += pad;
    out->push_back(std::move(r));
  }
  // Bytes left over after the counted resources make the file malformed.
  return at == bytes.size();
}

ResourceFile* FileOf(int16_t refNum) {
  for (auto& f : gChain)
    if (f->refNum == refNum) return f.get();
  return nullptr;
}

// The resource's handle, read now if it was not yet; sets tResError.
Handle Materialise(Resource& r) {
  // On failure the handle stays null, so a later request tries again. An empty resource still gets
  // a real handle of size 0, which tells it apart from a missing one.
  if (!r.handle) {
    Handle h = NewHandle(Size(r.data.size()));
    if (!h) {
      tResError = memFullErr;
      return nullptr;
    }
    if (!r.data.empty()) std::memcpy(*h, r.data.data(), r.data.size());
    r.handle = h;
  }
  tResError = noErr;
  return r.handle;
}

// When a file holds a type and id twice, the first one wins.
Resource* FindIn(ResourceFile* f, ResType type, int16_t id) {
  if (!f) return nullptr;
  for (auto& r : f->resources)
    if (r.type == type && r.id == id) return &r;
  return nullptr;
}

Resource* ResourceOf(Handle h) {
  // Resources without a handle hold null, so searching for null would match one of them.
  if (!h) return nullptr;
  for (auto& f : gChain)
    for (auto& r : f->resources)
      if (r.handle == h) return &r;
  return nullptr;
}

}  // namespace

int16_t OpenResFilePath(const char* path) {
  std::ifstream in(path ? path : "", std::ios::binary);
  if (!path || !in) {
    tResError = fnfErr;
    return -1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  auto file = std::make_unique<ResourceFile>();
  // Reading and parsing happen before the lock is taken, so a bad file uses up no reference number
  // and leaves the current file alone.
  if (in.bad() || !Parse(bytes, &file->resources)) {
    tResError = mapReadErr;
    return -1;
  }
  std::lock_guard<std::mutex> lock(gLock);
  file->refNum = gNextRefNum++;
  gCurrent = file->refNum;
  gChain.push_back(std::move(file));
  gFilesOpened += 1;
  tResError = noErr;
  return gCurrent;
}

void CloseResFile(int16_t refNum) {
  // The file is moved out of the chain under the lock and its handles are disposed after it; once
  // it is out, no lookup can reach them.
  std::unique_ptr<ResourceFile> closing;
  {
    std::lock_guard<std::mutex> lock(gLock);
    for (size_t i = 0; i < gChain.size(); ++i) {
      if (gChain[i]->refNum != refNum) continue;
      closing = std::move(gChain[i]);
      gChain.erase(gChain.begin() + std::ptrdiff_t(i));
      // With files 2, 3 and 4 open and 3 current, closing 3 makes 2 current. Closing the oldest
      // while it is current leaves 0, and closing any other file changes nothing here.
      if (gCurrent == refNum) gCurrent = i > 0 ? gChain[i - 1]->refNum : 0;
      break;
    }
  }
  if (!closing) {
    tResError = resNotFound;
    return;
  }
  for (auto& r : closing->resources)
    if (r.handle) DisposeHandle(r.handle);
  tResError = noErr;
}

int16_t CurResFile() {
  std::lock_guard<std::mutex> lock(gLock);
  tResError = noErr;
  return gCurrent;
}

void UseResFile(int16_t refNum) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!FileOf(refNum)) {
    tResError = resNotFound;
    return;
  }
  gCurrent = refNum;
  tResError = noErr;
}

Handle Get1Resource(ResType type, int16_t id) {
  std::lock_guard<std::mutex> lock(gLock);
  Resource* r = FindIn(FileOf(gCurrent), type, id);
  if (!r) {
    tResError = resNotFound;
    return nullptr;
  }
  return Materialise(*r);
}

Handle GetResource(ResType type, int16_t id) {
  std::lock_guard<std::mutex> lock(gLock);
  bool below = false;
  // Walks from newest to oldest, skipping files newer than the current one. With 2, 3 and 4 open
  // and 3 current, 4 is passed over, then 3 and 2 are searched.
  for (auto it = gChain.rbegin(); it != gChain.rend(); ++it) {
    if ((*it)->refNum == gCurrent) below = true;
    if (!below) continue;
    if (Resource* r = FindIn(it->get(), type, id)) return Materialise(*r);
  }
  tResError = resNotFound;
  return nullptr;
}

int16_t Count1Resources(ResType type) {
  std::lock_guard<std::mutex> lock(gLock);
  int16_t n = 0;
  if (ResourceFile* f = FileOf(gCurrent))
    for (auto& r : f->resources) n = int16_t(n + (r.type == type));
  tResError = noErr;
  return n;
}

Handle Get1IndResource(ResType type, int16_t index) {
  std::lock_guard<std::mutex> lock(gLock);
  if (ResourceFile* f = FileOf(gCurrent)) {
    int16_t n = 0;
    // n advances only on a matching type, since && stops before the increment otherwise. An index
    // of 0 or less never matches.
    for (auto& r : f->resources)
      if (r.type == type && ++n == index) return Materialise(r);
  }
  tResError = resNotFound;
  return nullptr;
}

void GetResInfo(Handle resource, int16_t* id, ResType* type, StringPtr name) {
  std::lock_guard<std::mutex> lock(gLock);
  Resource* r = ResourceOf(resource);
  if (!r) {
    tResError = resNotFound;
    return;
  }
  if (id) *id = r->id;
  if (type) *type = r->type;
  // Files of this format store no names, so the answer is an empty Pascal string: length byte 0.
  if (name) name[0] = 0;
  tResError = noErr;
}

void LoadResource(Handle resource) {
  std::lock_guard<std::mutex> lock(gLock);
  tResError = ResourceOf(resource) ? noErr : resNotFound;
}

void DetachResource(Handle resource) {
  std::lock_guard<std::mutex> lock(gLock);
  Resource* r = ResourceOf(resource);
  if (!r) {
    tResError = resNotFound;
    return;
  }
  // From here the handle is the caller's to dispose: closing the file no longer finds it, and the
  // calls that take a resource handle report resNotFound for it.
  r->handle = nullptr;
  tResError = noErr;
}

void ReleaseResource(Handle resource) {
  Handle h = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (Resource* r = ResourceOf(resource)) {
      // The link is cleared under the lock before the handle is disposed, so no other thread can
      // be given it in between. Releasing it twice ends in resNotFound.
      h = r->handle;
      r->handle = nullptr;
    }
  }
  if (!h) {
    tResError = resNotFound;
    return;
  }
  DisposeHandle(h);
  tResError = noErr;
}

OSErr ResError() { return tResError; }

long Res_FilesOpened() { return gFilesOpened.load(); }
