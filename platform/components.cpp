/*
 * Keeps the process-wide list of components and the set of their open instances, and routes calls
 * to the components' entry routines. Records come from the built-in table, from a caller's routine
 * or from module files, and are found again by walking the list in registration order. Opening a
 * component makes an instance that holds its storage handle; calls then go from the instance to
 * its component's entry with that storage, until Close removes the instance. One mutex guards the
 * shared state, and entry routines run after it is released, because they may call back into these
 * functions.
 */
#include "platform/components.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base_decompressor.h"
#include "platform/builtin_components.h"
#include "platform/resources.h"

// Description, entry, names and path are not changed once the record is in the list, which lets
// Open and Close read the entry without the lock. The refcon, the instance count and the two flags
// do change, under gLock.
struct ComponentRecord {
  ComponentDescription description;
  ComponentRoutine entry;
  std::string name;
  std::string info;
  std::string resourcePath;  // empty: no resource file
  intptr_t refcon = 0;
  // Raised before Open is sent and lowered after Close returns; above 0 it blocks unregistering.
  int32_t instances = 0;
  bool registered = true;
  // A captured component is passed over by FindNextComponent but can still be opened by a caller
  // that holds its Component.
  bool captured = false;
};

struct ComponentInstanceRecord {
  Component component;
  // Null until the component sets it, normally during its Open call.
  Handle storage = nullptr;
};

ComponentResult BaseDecompressor_Dispatch(ComponentParameters* params, Handle storage);
Component BaseDecompressor_RegisterLocked();

namespace {

// Not recursive: a function that holds it must not call one that takes it. Functions with names
// ending in Locked expect the caller to hold it already.
std::mutex gLock;
// Records live as long as the process, so a stale Component stays safe to
// look at; unregistering only marks them.
std::vector<std::unique_ptr<ComponentRecord>> gComponents;
// Open instances, including those whose Open or Close call is still running.
std::set<ComponentInstanceRecord*> gInstances;
// Module handles from dlopen by path, so that a second registration of the same path reuses the
// loaded module.
std::map<std::string, void*> gModules;
bool gBuiltinsRegistered = false;

// Runs its body once per process. The base decompressor goes in first and the table follows in its
// own order, which is also the order in which searches meet them.
void EnsureBuiltinsLocked() {
  if (gBuiltinsRegistered) return;
  gBuiltinsRegistered = true;
  BaseDecompressor_RegisterLocked();
  for (size_t i = 0; i < kBuiltinComponentCount; ++i) {
    auto r = std::make_unique<ComponentRecord>();
    r->description = kBuiltinComponents[i].description;
    r->entry = kBuiltinComponents[i].entry;
    r->name = kBuiltinComponents[i].name;
    gComponents.push_back(std::move(r));
  }
}

// Compares addresses without following the pointer given, so null or an unknown address gives
// false. An unregistered record is still in the list but also gives false.
bool LiveLocked(Component c) {
  for (auto& r : gComponents)
    if (r.get() == c) return r->registered;
  return false;
}

// Looks the address up in the set before anything reads through it; an instance that has been
// closed, or null, gives null.
ComponentInstanceRecord* InstanceLocked(ComponentInstance ci) { return gInstances.count(ci) ? ci : nullptr; }

// A wanted code of 0 matches everything. For flags, only the bits in the wanted mask count: have
// 0x88000, want 0x8000 under mask 0x8000 differ in 0x80000, which the mask drops, so they match.
// The mask in the component's own description plays no part.
bool Matches(const ComponentDescription& have, const ComponentDescription& want) {
  return (!want.componentType || want.componentType == have.componentType) &&
         (!want.componentSubType || want.componentSubType == have.componentSubType) &&
         (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer) &&
         ((have.componentFlags ^ want.componentFlags) & want.componentFlagsMask) == 0;
}

// Builds the one-slot block for Open and Close, whose single parameter is the instance itself.
ComponentParameters Block(int16_t what, ComponentInstance self) {
  ComponentParameters p{};
  p.what = what;
  p.paramSize = sizeof(intptr_t);
  p.params[0] = reinterpret_cast<intptr_t>(self);
  return p;
}

// Writes a length byte and then the text. The length must fit one byte, so longer text is cut to
// 255 characters; if the handle cannot be resized, nothing is written.
void SetPString(Handle h, const std::string& s) {
  if (!h) return;
  const size_t n = std::min<size_t>(s.size(), 255);
  SetHandleSize(h, Size(n + 1));
  if (MemError()) return;
  (*h)[0] = char(n);
  std::memcpy(*h + 1, s.data(), n);
}

// A registration record of a component file ('thng', see the header).
struct Registration {
  ComponentDescription description;
  std::string entry, name, info;
};

// Reads the five words in the machine's byte order, then three strings. With entry "Main", name
// "A" and empty information, the offset goes 20, 25, 27, 28, so 28 bytes are needed: an empty
// string still has its length byte. Bytes after the third string are ignored.
bool ParseRegistration(const char* bytes, size_t size, Registration* out) {
  if (size < 20) return false;
  uint32_t words[5];
  std::memcpy(words, bytes, sizeof words);
  out->description = {words[0], words[1], words[2], words[3], words[4]};
  size_t at = 20;
  for (std::string* s : {&out->entry, &out->name, &out->info}) {
    if (at >= size) return false;
    const size_t n = uint8_t(bytes[at]);
    // The check above ensures at < size, so this unsigned subtraction cannot wrap.
    if (size - at - 1 < n) return false;
    s->assign(bytes + at + 1, n);
    at += 1 + n;
  }
  // Without an entry name there would be no symbol to look up in the module.
  return !out->entry.empty();
}

}  // namespace

// Returns the record already registered, if there is one, so repeated calls add no duplicate.
// After an unregistration it appends a fresh record at the end of the list instead of reviving the
// old one.
Component BaseDecompressor_RegisterLocked() {
  for (auto& r : gComponents)
    if (r->entry == &BaseDecompressor_Dispatch && r->registered) return r.get();
  auto r = std::make_unique<ComponentRecord>();
  r->description = {FourCharCode("imdc"), FourCharCode("base"), kBaseDecompressorManufacturer, 0, 0};
  r->entry = &BaseDecompressor_Dispatch;
  r->name = "Base Image Decompressor";
  gComponents.push_back(std::move(r));
  return gComponents.back().get();
}

// Gives null after the base decompressor has been unregistered, since the built-ins are set up
// only once.
Component BaseDecompressor_Component() {
  std::lock_guard<std::mutex> lock(gLock);
  EnsureBuiltinsLocked();
  for (auto& r : gComponents)
    if (r->entry == &BaseDecompressor_Dispatch && r->registered) return r.get();
  return nullptr;
}

void BaseDecompressor_ReregisterIfNeeded() {
  std::lock_guard<std::mutex> lock(gLock);
  gBuiltinsRegistered = true;
  BaseDecompressor_RegisterLocked();
}

// Compares the caller's layout word with the handler's and the block's size with the parameter
// count. A handler taking an int16_t and a pointer has the word 2 + (2 << 4) + (4 << 7) = 0x222,
// so its block must have two slots, 16 bytes where a pointer has 8.
ComponentResult CallComponentFunctionWithStorageProcInfo(Handle storage, ComponentParameters* params,
                                                         ComponentFunction function, ProcInfoType procInfo) {
  if (!params || !function.thunk || procInfo != function.layout ||
      size_t(params->paramSize) != size_t(ComponentParameterCount(procInfo)) * sizeof(intptr_t))
    return paramErr;
  return function.thunk(storage, params);
}

ComponentResult CallComponent(ComponentInstance ci, ComponentParameters* params) {
  ComponentRoutine entry;
  Handle storage;
  {
    // Entry and storage are copied under the lock and used after it is released, so the component
    // may call back here. Storage that it replaces during this call is seen from the next call on.
    std::lock_guard<std::mutex> lock(gLock);
    ComponentInstanceRecord* r = InstanceLocked(ci);
    if (!r || !params) return badComponentInstance;
    entry = r->component->entry;
    storage = r->storage;
  }
  return entry(params, storage);
}

// The block goes on unchanged, while the storage passed with it is that of the target instance.
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci) {
  return CallComponent(ci, originalParams);
}

Component RegisterComponent(const ComponentDescription* cd, ComponentRoutine entry, int16_t, Handle name,
                            Handle info, Handle) {
  if (!cd || !entry) return nullptr;
  auto r = std::make_unique<ComponentRecord>();
  r->description = *cd;
  r->entry = entry;
  // Reads a length-prefixed string, trusting neither part alone: the length byte is limited to the
  // bytes the handle really has after it. A null or empty handle gives an empty string.
  auto text = [](Handle h) {
    return h && *h && GetHandleSize(h) > 0 ? std::string(*h + 1, std::min<size_t>(uint8_t(**h), size_t(GetHandleSize(h)) - 1))
                                           : std::string();
  };
  r->name = text(name);
  r->info = text(info);
  std::lock_guard<std::mutex> lock(gLock);
  // Done before the new record is added, so that on first use the built-ins come ahead of it.
  EnsureBuiltinsLocked();
  gComponents.push_back(std::move(r));
  return gComponents.back().get();
}

namespace {

// The resource file beside a module: its name with ".rsrc" for ".so".
std::string ResourcePathOf(const std::string& modulePath) {
  // "a/foo.so" becomes "a/foo.rsrc"; a path without that ending just gets ".rsrc" added.
  std::string resourcePath = modulePath;
  if (resourcePath.size() > 3 && resourcePath.compare(resourcePath.size() - 3, 3, ".so") == 0)
    resourcePath.resize(resourcePath.size() - 3);
  return resourcePath + ".rsrc";
}

// The registrations of a component file's resource file.
OSErr ReadRegistrations(const std::string& resourcePath, std::vector<Registration>* registrations) {
  // Opening the file changes the current resource file, so the caller's is noted here and put back
  // after the close.
  const int16_t saved = CurResFile();
  const int16_t file = OpenResFilePath(resourcePath.c_str());
  if (file < 0) return ResError();
  const int16_t count = Count1Resources(FourCharCode("thng"));
  // A file without registrations counts as malformed, and one bad record rejects the whole file.
  // The output may hold records by then, so callers use it only on noErr.
  bool wellFormed = count > 0;
  for (int16_t i = 1; i <= count && wellFormed; ++i) {
    Handle h = Get1IndResource(FourCharCode("thng"), i);
    Registration r;
    // The bytes are copied into strings here, while the file that owns the handle is still open.
    wellFormed = h && ParseRegistration(*h, size_t(GetHandleSize(h)), &r);
    registrations->push_back(r);
  }
  CloseResFile(file);
  UseResFile(saved);
  return wellFormed ? noErr : mapReadErr;
}

// Works in two passes: the first resolves every entry point, the second adds the records. A
// missing symbol therefore returns before the list has been touched.
OSErr RegisterModule(const std::string& modulePath, const std::string& resourcePath,
                     const std::vector<Registration>& registrations) {
  std::lock_guard<std::mutex> lock(gLock);
  EnsureBuiltinsLocked();
  // A failed load leaves a null entry in the map, so a later call for this path tries dlopen
  // again.
  void*& module = gModules[modulePath];
  if (!module) module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return OSErr(unresolvedComponentDLLErr);
  std::vector<ComponentRoutine> entries;
  for (const Registration& r : registrations) {
    void* symbol = dlsym(module, r.entry.c_str());
    if (!symbol) return OSErr(unresolvedComponentDLLErr);
    // A module's entry point has the routine's type by contract; dlsym
    // can only hand it out as an object address.
    entries.push_back(reinterpret_cast<ComponentRoutine>(symbol));
  }
  // entries[i] belongs to registrations[i], as the first pass pushed one routine for each
  // registration in order.
  for (size_t i = 0; i < registrations.size(); ++i) {
    auto c = std::make_unique<ComponentRecord>();
    c->description = registrations[i].description;
    c->entry = entries[i];
    c->name = registrations[i].name;
    c->info = registrations[i].info;
    c->resourcePath = resourcePath;
    gComponents.push_back(std::move(c));
  }
  return noErr;
}

}  // namespace

// The resource file is read before the module is loaded, so a file with bad registrations never
// gets its code run.
OSErr RegisterComponentFile(const char* modulePath, int16_t) {
  if (!modulePath) return paramErr;
  const std::string resourcePath = ResourcePathOf(modulePath);
  std::vector<Registration> registrations;
  if (const OSErr err = ReadRegistrations(resourcePath, &registrations); err != noErr) return err;
  return RegisterModule(modulePath, resourcePath, registrations);
}

// Lists the folder completely before registering from it, so an error during the listing returns
// with nothing registered. The count is of files, not of the components in them.
OSErr RegisterComponentFolder(const char* folderPath, OSType componentType, int16_t, int32_t* filesRegistered) {
  if (filesRegistered) *filesRegistered = 0;
  if (!folderPath) return paramErr;
  std::error_code error;
  std::vector<std::string> modules;
  std::filesystem::directory_iterator it(folderPath, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // An entry whose status cannot be read is left out and does not end the listing.
    std::error_code ignored;
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".so" && it->is_regular_file(ignored)) modules.push_back(path.string());
  }
  if (error) return fnfErr;
  // The same order in every process, whatever order the folder lists.
  std::sort(modules.begin(), modules.end());
  for (const std::string& module : modules) {
    const std::string resourcePath = ResourcePathOf(module);
    std::vector<Registration> registrations;
    if (ReadRegistrations(resourcePath, &registrations) != noErr) continue;
    // The type is checked from the resource file alone, so a module with no component of that type
    // is not loaded. One match is enough to register all the components in the file.
    const bool wanted =
        componentType == 0 || std::any_of(registrations.begin(), registrations.end(), [&](const Registration& r) {
          return r.description.componentType == componentType;
        });
    if (wanted && RegisterModule(module, resourcePath, registrations) == noErr && filesRegistered) ++*filesRegistered;
  }
  return noErr;
}

// Only marks the record. Its pointer stays valid for FindNextComponent, while functions that check
// LiveLocked refuse it from now on.
OSErr UnregisterComponent(Component c) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!LiveLocked(c)) return OSErr(invalidComponentID);
  if (c->instances > 0) return OSErr(validInstancesExist);
  c->registered = false;
  return noErr;
}

Component FindNextComponent(Component after, const ComponentDescription* looking) {
  std::lock_guard<std::mutex> lock(gLock);
  EnsureBuiltinsLocked();
  const ComponentDescription any{};
  size_t i = 0;
  // The starting record may be unregistered or captured by now; its place in the list still
  // counts. If it is not in the list, the index ends past the last record and the result is null,
  // which ends the caller's walk.
  if (after) {
    while (i < gComponents.size() && gComponents[i].get() != after) ++i;
    ++i;
  }
  for (; i < gComponents.size(); ++i) {
    ComponentRecord& r = *gComponents[i];
    if (r.registered && !r.captured && Matches(r.description, looking ? *looking : any)) return &r;
  }
  return nullptr;
}

// Each step takes the lock anew, so the number is not a snapshot if other threads register or
// unregister meanwhile.
int32_t CountComponents(const ComponentDescription* looking) {
  int32_t n = 0;
  for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking)) ++n;
  return n;
}

OSErr GetComponentInfo(Component c, ComponentDescription* cd, Handle name, Handle info, Handle) {
  // Copies of the strings let the handles be resized and filled after the lock is released.
  std::string n, i;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!LiveLocked(c)) return OSErr(invalidComponentID);
    if (cd) *cd = c->description;
    n = c->name;
    i = c->info;
  }
  SetPString(name, n);
  SetPString(info, i);
  return noErr;
}

// Both components must be registered and the first not yet captured, otherwise null. The capturing
// component is only checked, not recorded, so the release needs just the captured one.
Component CaptureComponent(Component capturedComponent, Component capturingComponent) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!LiveLocked(capturedComponent) || !LiveLocked(capturingComponent) || capturedComponent->captured) return nullptr;
  capturedComponent->captured = true;
  return capturedComponent;
}

OSErr UncaptureComponent(Component c) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!LiveLocked(c)) return OSErr(invalidComponentID);
  if (!c->captured) return OSErr(componentNotCaptured);
  c->captured = false;
  return noErr;
}

// The caller's pointer is null until Open has succeeded, so a failure does not hand out an
// instance.
OSErr OpenAComponent(Component c, ComponentInstance* ci) {
  if (!ci) return paramErr;
  *ci = nullptr;
  ComponentInstanceRecord* instance;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!LiveLocked(c)) return OSErr(invalidComponentID);
    // The instance is entered in the set before Open is sent, because the component will want to
    // attach its storage to it and SetComponentInstanceStorage ignores unknown instances. Raising
    // the count in the same locked step keeps the component from being unregistered during Open.
    instance = new ComponentInstanceRecord{c};
    gInstances.insert(instance);
    c->instances += 1;
  }
  ComponentParameters open = Block(kComponentOpenSelect, instance);
  // Storage is null here, as none can have been set yet.
  const ComponentResult result = c->entry(&open, nullptr);
  if (result != noErr) {
    ComponentParameters close = Block(kComponentCloseSelect, instance);
    // Storage is fetched again, since Open may have set it before failing; Close is the
    // component's chance to release it.
    c->entry(&close, GetComponentInstanceStorage(instance));
  }
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (result != noErr) {
      gInstances.erase(instance);
      c->instances -= 1;
      delete instance;
      return OSErr(result);
    }
  }
  *ci = instance;
  return noErr;
}

// For callers that need no reason: a failure of any kind gives null.
ComponentInstance OpenComponent(Component c) {
  ComponentInstance ci = nullptr;
  OpenAComponent(c, &ci);
  return ci;
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci) {
  if (!ci) return paramErr;
  // Manufacturer, flags and mask of 0 leave only type and subtype to match. The first match is the
  // only one tried: if its Open fails, that error is returned.
  const ComponentDescription d{componentType, componentSubType, 0, 0, 0};
  Component c = FindNextComponent(nullptr, &d);
  if (!c) {
    *ci = nullptr;
    return OSErr(invalidComponentID);
  }
  return OpenAComponent(c, ci);
}

OSErr CloseComponent(ComponentInstance ci) {
  ComponentRecord* c;
  Handle storage;
  {
    std::lock_guard<std::mutex> lock(gLock);
    ComponentInstanceRecord* r = InstanceLocked(ci);
    if (!r) return OSErr(invalidComponentID);
    c = r->component;
    storage = r->storage;
  }
  // Close runs while the instance is still in the set, so the component can use it for callbacks.
  // Its storage is not disposed of here; that is left to the component.
  ComponentParameters close = Block(kComponentCloseSelect, ci);
  const ComponentResult result = c->entry(&close, storage);
  std::lock_guard<std::mutex> lock(gLock);
  // The instance goes away whatever Close returned, so the caller must not use it again even after
  // an error.
  gInstances.erase(ci);
  c->instances -= 1;
  delete ci;
  return OSErr(result);
}

// Null means either that no storage was set or that the instance is not open.
Handle GetComponentInstanceStorage(ComponentInstance ci) {
  std::lock_guard<std::mutex> lock(gLock);
  ComponentInstanceRecord* r = InstanceLocked(ci);
  return r ? r->storage : nullptr;
}

// Only replaces the pointer; the previous handle is neither returned nor disposed of.
void SetComponentInstanceStorage(ComponentInstance ci, Handle storage) {
  std::lock_guard<std::mutex> lock(gLock);
  if (ComponentInstanceRecord* r = InstanceLocked(ci)) r->storage = storage;
}

Component ComponentOfInstance(ComponentInstance ci) {
  std::lock_guard<std::mutex> lock(gLock);
  ComponentInstanceRecord* r = InstanceLocked(ci);
  return r ? r->component : nullptr;
}

// The refcon belongs to the component, so its instances share one value. An unregistered component
// reads as 0.
intptr_t GetComponentRefcon(Component c) {
  std::lock_guard<std::mutex> lock(gLock);
  return LiveLocked(c) ? c->refcon : 0;
}

// The inner call has released the lock before the outer one takes it. An instance that is not open
// becomes a null component, and so gives 0.
intptr_t GetComponentRefcon(ComponentInstance ci) { return GetComponentRefcon(ComponentOfInstance(ci)); }

void SetComponentRefcon(Component c, intptr_t refcon) {
  std::lock_guard<std::mutex> lock(gLock);
  if (LiveLocked(c)) c->refcon = refcon;
}

void SetComponentRefcon(ComponentInstance ci, intptr_t refcon) { SetComponentRefcon(ComponentOfInstance(ci), refcon); }

int32_t CountComponentInstances(Component c) {
  std::lock_guard<std::mutex> lock(gLock);
  return LiveLocked(c) ? c->instances : 0;
}

int32_t CountComponentInstances(ComponentInstance ci) { return CountComponentInstances(ComponentOfInstance(ci)); }

// Copies the path under the lock and opens the file outside it. An unregistered component is
// handled like one without a file: both pass a null path.
int16_t OpenComponentResFile(Component c) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (LiveLocked(c)) path = c->resourcePath;
  }
  return OpenResFilePath(path.empty() ? nullptr : path.c_str());
}

int16_t OpenComponentResFile(ComponentInstance ci) { return OpenComponentResFile(ComponentOfInstance(ci)); }

OSErr CloseComponentResFile(int16_t refNum) {
  CloseResFile(refNum);
  return ResError();
}

// Walks the list from its start, since an item's position depends on the lengths before it. With a
// count of 2, "abc" and "de", the list has 9 bytes: item 1 is at offset 2, item 2 at 2 + 1 + 3 =
// 6, and its end, 6 + 1 + 2 = 9, just fits.
OSErr GetComponentIndString(Component c, StringPtr theString, int16_t strListID, int16_t index) {
  if (!theString) return paramErr;
  theString[0] = 0;
  const int16_t file = OpenComponentResFile(c);
  if (file < 0) return ResError();
  OSErr err = resNotFound;
  if (Handle list = Get1Resource(FourCharCode("STR#"), strListID)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(*list);
    const size_t size = size_t(std::max<Size>(GetHandleSize(list), 0));
    int16_t count = 0;
    // A list too short for its count keeps 0, so the loop does not run and the result stays
    // resNotFound.
    if (size >= sizeof count) std::memcpy(&count, bytes, sizeof count);
    size_t at = sizeof count;
    for (int16_t item = 1; item <= count && index >= 1 && at < size; ++item) {
      const size_t length = bytes[at];
      // A string running past the end of the resource stops the walk before it is read.
      if (at + 1 + length > size) break;
      if (item == index) {
        theString[0] = uint8_t(length);
        // At most 255 characters follow the length byte, which fits the caller's 256 bytes. The
        // copy is made before the file is closed.
        std::memcpy(theString + 1, bytes + at + 1, length);
        err = noErr;
        break;
      }
      at += 1 + length;
    }
  }
  CloseComponentResFile(file);
  return err;
}

OSErr GetComponentIndString(ComponentInstance ci, StringPtr theString, int16_t strListID, int16_t index) {
  return GetComponentIndString(ComponentOfInstance(ci), theString, strListID, index);
}

// The number is widened to a full slot and narrowed again by the component: -3 is stored as a
// pointer-sized -3, and Builtin_Dispatch reads it back as int16_t -3.
ComponentResult CallComponentCanDo(ComponentInstance ci, int16_t ftnNumber) {
  return CallComponentSelector(ci, kComponentCanDoSelect, ftnNumber);
}

ComponentResult CallComponentVersion(ComponentInstance ci) { return CallComponentSelector(ci, kComponentVersionSelect); }

ComponentResult CallComponentRegister(ComponentInstance ci) {
  return CallComponentSelector(ci, kComponentRegisterSelect);
}

// The target travels as a plain address in the slot; only the instance being called is checked for
// being open.
ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target) {
  return CallComponentSelector(ci, kComponentTargetSelect, target);
}
