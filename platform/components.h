// Stands in for the Component Manager: registration of components (from a
// component file or from a routine in the process), finding and opening
// them, instance storage, refcons and counts, delegation, capture, the
// component's resource file, and calls by selector through parameter blocks.
//
// A parameter block holds one pointer-sized slot per parameter, in the
// order of the handler's parameter list after its storage. A handler runs
// through a thunk generated from its parameter list (ComponentFunctionOf),
// which reads each slot back at the parameter's own type; no function
// pointer is ever cast to another type. The layout word (ProcInfoType)
// records the parameters' count (bits 0-3) and their widths (3 bits each
// from bit 4: 1 one byte, 2 two bytes, 3 four bytes, 4 pointer-sized).
// CallComponentFunctionWithStorageProcInfo refuses with paramErr a layout
// word that is not the handler's, or whose count does not match the block.
//
// Choices of this stand-in:
// - A component file is a loadable module and, beside it, its resource file
//   of the same name with the extension ".rsrc" (platform/resources.h). Each
//   'thng' resource of that file registers one component: type, subtype,
//   manufacturer, flags and flags mask (five 32-bit words), then three
//   length-prefixed strings: the module's entry point, the name and the
//   information text. Modules stay loaded.
// - After a failed Open the manager calls Close with whatever storage the
//   component left, then forgets the instance, as the system does.
// - An instance counts in CountComponentInstances from before its Open
//   until after its Close.
// - A refcon holds an address, so it is pointer-sized.
// - Registrations are process-wide whatever the global flag says.
// - A built-in base image decompressor ('imdc' 'base') is registered at
//   first use; see platform/base_decompressor.h.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/mac_types.h"
#include "platform/memory.h"

using ComponentResult = int32_t;
struct ComponentRecord;
struct ComponentInstanceRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentInstanceRecord*;

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
};

constexpr int kMaxComponentParameters = 9;

struct ComponentParameters {
  uint8_t flags;
  uint8_t paramSize;  // bytes of parameter slots in use
  int16_t what;       // the selector
  intptr_t params[kMaxComponentParameters];
};

using ComponentRoutine = ComponentResult (*)(ComponentParameters* params, Handle storage);

enum : int16_t {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentCanDoSelect = -3,
  kComponentVersionSelect = -4,
  kComponentRegisterSelect = -5,
  kComponentTargetSelect = -6,
  kComponentUnregisterSelect = -7,
};

enum : ComponentResult {
  invalidComponentID = -3000,
  validInstancesExist = -3001,
  componentNotCaptured = -3002,
  unresolvedComponentDLLErr = -3004,
  badComponentInstance = int32_t(0x80008001),
  badComponentSelector = int32_t(0x80008002),
};

// ---- Parameter layouts and thunks ---------------------------------------------

using ProcInfoType = uint32_t;

namespace component_detail {

template <class T>
constexpr uint32_t WidthCode() {
  if constexpr (std::is_pointer_v<T> || std::is_same_v<T, std::nullptr_t>) {
    return 4;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a parameter is a pointer, an integer or an enum");
    static_assert(sizeof(T) <= sizeof(intptr_t), "a parameter fits its slot");
    return sizeof(T) == 1 ? 1 : sizeof(T) == 2 ? 2 : sizeof(T) == 4 ? 3 : 4;
  }
}

template <class T>
T FromSlot(intptr_t slot) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else {
    return static_cast<T>(slot);
  }
}

template <class T>
intptr_t ToSlot(T value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(value);
  } else {
    return static_cast<intptr_t>(value);
  }
}

template <auto Handler>
struct Thunk;

// A handler takes its storage (a pointer type of its own choice) and then its
// parameters.
template <class Storage, class... Args, ComponentResult (*Handler)(Storage, Args...)>
struct Thunk<Handler> {
  static_assert(std::is_pointer_v<Storage>, "a handler's first parameter is its storage");
  static_assert(sizeof...(Args) <= kMaxComponentParameters, "too many parameters");

  static ComponentResult Call(Handle storage, const ComponentParameters* params) {
    return Unpack(storage, params, std::index_sequence_for<Args...>{});
  }

  template <size_t... I>
  static ComponentResult Unpack(Handle storage, const ComponentParameters* params, std::index_sequence<I...>) {
    (void)params;
    return Handler(reinterpret_cast<Storage>(storage), FromSlot<Args>(params->params[I])...);
  }
};

}  // namespace component_detail

template <class... Args>
constexpr ProcInfoType ComponentParameterLayout() {
  static_assert(sizeof...(Args) <= kMaxComponentParameters, "too many parameters");
  ProcInfoType layout = ProcInfoType(sizeof...(Args));
  uint32_t shift = 4;
  ((layout |= component_detail::WidthCode<Args>() << shift, shift += 3), ...);
  return layout;
}

constexpr int ComponentParameterCount(ProcInfoType layout) { return int(layout & 0xF); }

// A handler with its thunk and the layout word of its parameter list.
struct ComponentFunction {
  ComponentResult (*thunk)(Handle storage, const ComponentParameters* params);
  ProcInfoType layout;
};

namespace component_detail {
template <class Storage, class... Args>
constexpr ProcInfoType LayoutOf(ComponentResult (*)(Storage, Args...)) {
  return ComponentParameterLayout<Args...>();
}
}  // namespace component_detail

template <auto Handler>
constexpr ComponentFunction ComponentFunctionOf() {
  return ComponentFunction{&component_detail::Thunk<Handler>::Call, component_detail::LayoutOf(Handler)};
}

ComponentResult CallComponentFunctionWithStorageProcInfo(Handle storage, ComponentParameters* params,
                                                         ComponentFunction function, ProcInfoType procInfo);
// Hands the caller's block on to another instance, whose result is returned.
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci);

// Calls an instance with a block; badComponentInstance for an instance that
// is not open.
ComponentResult CallComponent(ComponentInstance ci, ComponentParameters* params);

// Calls an instance's selector with the given parameters, one slot each.
template <class... Args>
ComponentResult CallComponentSelector(ComponentInstance ci, int16_t what, Args... args) {
  static_assert(sizeof...(Args) <= kMaxComponentParameters, "too many parameters");
  ComponentParameters p{};
  p.what = what;
  p.paramSize = uint8_t(sizeof...(Args) * sizeof(intptr_t));
  size_t i = 0;
  ((p.params[i++] = component_detail::ToSlot(args)), ...);
  (void)i;
  return CallComponent(ci, &p);
}

// ---- Registration and lookup ----------------------------------------------------

// Registers a routine of the process; null when the description is null.
Component RegisterComponent(const ComponentDescription* cd, ComponentRoutine entry, int16_t global, Handle name,
                            Handle info, Handle icon);
// Registers every component of the component file at a POSIX path (see
// above). The resource file's error (fnfErr, mapReadErr) when it cannot be
// read or holds no well-formed 'thng'; unresolvedComponentDLLErr when the
// module or an entry point cannot be loaded. Nothing is registered then.
OSErr RegisterComponentFile(const char* modulePath, int16_t global);
// Registers the component files of a folder, as the system makes the
// components installed in a components folder visible to every process:
// each module "<name>.so" with its resource file beside it, in the order of
// their names, whole, when one of its components has the type given (0: any
// type). A file that does not register is skipped; the count of those that
// did, where asked for. fnfErr when the folder cannot be read.
OSErr RegisterComponentFolder(const char* folderPath, OSType componentType, int16_t global,
                              int32_t* filesRegistered);
// validInstancesExist while instances are open.
OSErr UnregisterComponent(Component c);

// The next registered, uncaptured component after the given one (null: the
// first) whose type, subtype and manufacturer match where the description's
// are not 0, and whose flags match under the description's mask.
Component FindNextComponent(Component after, const ComponentDescription* looking);
int32_t CountComponents(const ComponentDescription* looking);
// Fills the description and, where given, the name and information
// handles with their length-prefixed strings.
OSErr GetComponentInfo(Component c, ComponentDescription* cd, Handle name, Handle info, Handle icon);

Component CaptureComponent(Component capturedComponent, Component capturingComponent);
OSErr UncaptureComponent(Component c);

// ---- Instances ---------------------------------------------------------------------

OSErr OpenAComponent(Component c, ComponentInstance* ci);
ComponentInstance OpenComponent(Component c);
// Opens the first component of that type and subtype; invalidComponentID
// when none is registered.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
// invalidComponentID for an instance that is not open.
OSErr CloseComponent(ComponentInstance ci);

Handle GetComponentInstanceStorage(ComponentInstance ci);
void SetComponentInstanceStorage(ComponentInstance ci, Handle storage);

// Components answer for their instances too, as a component instance may be
// named where the component is asked for.
Component ComponentOfInstance(ComponentInstance ci);
intptr_t GetComponentRefcon(Component c);
intptr_t GetComponentRefcon(ComponentInstance ci);
void SetComponentRefcon(Component c, intptr_t refcon);
void SetComponentRefcon(ComponentInstance ci, intptr_t refcon);
int32_t CountComponentInstances(Component c);
int32_t CountComponentInstances(ComponentInstance ci);
// The component's resource file, opened and made current; -1 with
// ResError set when it has none or it cannot be opened.
int16_t OpenComponentResFile(Component c);
int16_t OpenComponentResFile(ComponentInstance ci);
OSErr CloseComponentResFile(int16_t refNum);
// Item index (from 1) of the component's string list resource ('STR#': a
// 16-bit count in the machine's byte order, then length-prefixed strings)
// into the caller's 256-byte string. The resource file's error, or
// resNotFound for a missing list, a missing item or a list cut short; the
// string is empty then.
OSErr GetComponentIndString(Component c, StringPtr theString, int16_t strListID, int16_t index);
OSErr GetComponentIndString(ComponentInstance ci, StringPtr theString, int16_t strListID, int16_t index);

// ---- Calls every component answers ---------------------------------------------

ComponentResult CallComponentCanDo(ComponentInstance ci, int16_t ftnNumber);
ComponentResult CallComponentVersion(ComponentInstance ci);
ComponentResult CallComponentRegister(ComponentInstance ci);
ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target);
