/*
 * Implements reference-counted strings, numbers, booleans and data, and a two-level preferences
 * store. Every reference is a pointer to one Object type, whose type field tells which of its
 * values counts. Preferences live in gViews, which the application calls read and change, and in
 * gStore, which CFPreferencesAppSynchronize brings into line with a view in both directions. Both
 * levels hold their own references to the values, and gPrefsLock guards them together.
 */
#include "platform/corefoundation.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

enum : CFTypeID { kStringType = 7, kNumberType = 22, kBooleanType = 21, kDataType = 20 };

// refs starts at 1, the creator's own reference. Code must check type before it trusts a value
// field, as the others just hold their defaults.
struct Object {
  CFTypeID type;
  std::atomic<long> refs{1};
  bool immortal = false;
  std::string text;
  bool isFloat = false;
  int64_t integer = 0;
  double real = 0;
  bool truth = false;
  std::vector<uint8_t> bytes;
};

std::atomic<long> gLive{0};

// The caller owns the one reference. A creator that gives up afterwards must delete the object and
// lower gLive itself, as CFNumberCreate does.
Object* Make(CFTypeID type) {
  auto* o = new Object;
  o->type = type;
  gLive += 1;
  return o;
}

// Undoes the cast to an opaque reference without checking the type. Const is dropped because the
// count changes even through const references.
Object* Of(CFTypeRef cf) { return const_cast<Object*>(static_cast<const Object*>(cf)); }

// Leaves gLive alone, so these objects do not show up as live ones.
Object* Immortal(CFTypeID type, bool truth) {
  auto* o = new Object;
  o->type = type;
  o->immortal = true;
  o->truth = truth;
  return o;
}

// Null or an object of another type gives an empty text, not a failure.
std::string Text(CFStringRef s) {
  const Object* o = Of(s);
  return o && o->type == kStringType ? o->text : std::string();
}

// A domain's keys, each value retained by the map.
using Domain = std::map<std::string, CFTypeRef>;

// changed holds names without values: the value is looked up at synchronisation, so the last of
// several changes to a key wins, a removal included.
struct View {
  Domain values;
  std::set<std::string> changed;  // keys set or removed since the last synchronisation
};

// Never destroyed, as the values they hold live as long as the process.
std::mutex gPrefsLock;
std::map<std::string, Domain>& gStore = *new std::map<std::string, Domain>;
std::map<std::string, View>& gViews = *new std::map<std::string, View>;

void Put(Domain& d, const std::string& key, CFTypeRef value) {
  auto it = d.find(key);
  // Retained before the old value is released. Setting a key to the object it already holds would
  // otherwise free it when the map has the last reference: the count goes 1, 2, 1 instead of
  // reaching 0.
  if (value) CFRetain(value);
  if (it != d.end()) {
    CFRelease(it->second);
    if (value) it->second = value;
    else d.erase(it);
  } else if (value) {
    d.emplace(key, value);
  }
}

void Clear(Domain& d) {
  // The map holds bare pointers, so clearing it without these releases would leak each reference.
  for (auto& [key, value] : d) CFRelease(value);
  d.clear();
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(Immortal(kBooleanType, true));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(Immortal(kBooleanType, false));

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? Of(cf)->type : 0; }

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf && !Of(cf)->immortal) Of(cf)->refs += 1;
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (!cf) return;
  Object* o = Of(cf);
  if (o->immortal) return;
  // Lowering and testing the count is one atomic step, so just one thread sees 0 and deletes.
  if (--o->refs == 0) {
    delete o;
    gLive -= 1;
  }
}

CFTypeID CFStringGetTypeID() { return kStringType; }
CFTypeID CFNumberGetTypeID() { return kNumberType; }
CFTypeID CFBooleanGetTypeID() { return kBooleanType; }
CFTypeID CFDataGetTypeID() { return kDataType; }

// The bytes are kept as they are; the encoding is not looked at.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding) {
  if (!cStr) return nullptr;
  Object* o = Make(kStringType);
  o->text = cStr;
  return reinterpret_cast<CFStringRef>(o);
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
  // Never destroyed: the constants live as long as the process.
  static std::mutex lock;
  static auto* constants = new std::map<std::string, Object*>;
  std::lock_guard<std::mutex> l(lock);
  // A reference to the map's slot: a new text gets a null slot, filled below. Equal texts
  // therefore share one pointer.
  Object*& o = (*constants)[cStr ? cStr : ""];
  if (!o) {
    o = Immortal(kStringType, false);
    o->text = cStr ? cStr : "";
  }
  return reinterpret_cast<CFStringRef>(o);
}

int32_t CFStringGetIntValue(CFStringRef str) {
  const std::string s = Text(str);
  size_t i = 0;
  while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  // The cast matters for bytes above 127, which as negative chars are not valid arguments to
  // isdigit.
  for (; i < s.size() && std::isdigit(uint8_t(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops before long digit runs overflow v, yet lets 2147483648 through, which with a minus
    // sign is exactly INT32_MIN.
    if (v > int64_t(INT32_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  if (!valuePtr) return nullptr;
  Object* o = Make(kNumberType);
  switch (theType) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      int32_t v;
      std::memcpy(&v, valuePtr, sizeof v);
      o->integer = v;
      break;
    }
    case kCFNumberSInt64Type: {
      int64_t v;
      std::memcpy(&v, valuePtr, sizeof v);
      o->integer = v;
      break;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      std::memcpy(&o->real, valuePtr, sizeof o->real);
      o->isFloat = true;
      break;
    default:
      // Undoes Make by hand for a type that is not supported.
      delete o;
      gLive -= 1;
      return nullptr;
  }
  return reinterpret_cast<CFNumberRef>(o);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  const Object* o = Of(number);
  // False here means nothing was written, while false from store comes with a stored
  // approximation.
  if (!o || o->type != kNumberType || !valuePtr) return false;
  const long double v = o->isFloat ? (long double)o->real : (long double)o->integer;
  // The argument serves only to name the target type; its value is unused.
  auto store = [&](auto bound) {
    using T = decltype(bound);
    T out;
    bool exact = true;
    if (o->isFloat && std::isnan(o->real)) {
      // Tested first because NaN fails both range comparisons and would reach the cast, which is
      // undefined for integers. It becomes 0 even when a double is asked for.
      out = 0, exact = false;
    } else if (v > (long double)std::numeric_limits<T>::max()) {
      // 3000000000 asked for as 32 bits gives 2147483647 and false.
      out = std::numeric_limits<T>::max(), exact = false;
    } else if (v < (long double)std::numeric_limits<T>::lowest()) {
      out = std::numeric_limits<T>::lowest(), exact = false;
    } else {
      // Integers truncate towards zero: 2.5 gives 2 and false, 2.0 gives 2 and true.
      out = T(v);
      exact = (long double)out == v;
    }
    std::memcpy(valuePtr, &out, sizeof out);
    return Boolean(exact);
  };
  switch (theType) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return store(int32_t{});
    case kCFNumberSInt64Type: return store(int64_t{});
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return store(double{});
    default: return false;
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const Object* o = Of(boolean);
  return o && o->type == kBooleanType && o->truth;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  // Null bytes are accepted with length 0 and make an empty object.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  Object* o = Make(kDataType);
  o->bytes.assign(bytes, bytes + length);
  return reinterpret_cast<CFDataRef>(o);
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
  std::lock_guard<std::mutex> l(gPrefsLock);
  // Looks in the view alone. A domain not yet synchronised starts empty here, whatever the store
  // holds.
  View& v = gViews[Text(applicationID)];
  auto it = v.values.find(Text(key));
  // Retained while the lock is held, so another thread cannot replace and free the value before
  // the caller has its reference.
  return it == v.values.end() ? nullptr : CFRetain(it->second);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
  std::lock_guard<std::mutex> l(gPrefsLock);
  View& v = gViews[Text(applicationID)];
  Put(v.values, Text(key), value);
  // Noted for removals too, or the next synchronisation would bring the key back from the store.
  v.changed.insert(Text(key));
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
  std::lock_guard<std::mutex> l(gPrefsLock);
  const std::string app = Text(applicationID);
  View& v = gViews[app];
  Domain& stored = gStore[app];
  // The view's changes go first, or rereading the store would lose them. Keys not changed here are
  // left alone, so a value written outside survives unless this view changed the same key.
  for (const std::string& key : v.changed) {
    auto it = v.values.find(key);
    Put(stored, key, it == v.values.end() ? nullptr : it->second);
  }
  v.changed.clear();
  // Rebuilt from nothing so that keys removed from the store vanish from the view. The store's own
  // references keep the values alive meanwhile.
  Clear(v.values);
  for (auto& [key, value] : stored) Put(v.values, key, value);
  return true;
}

void CFPreferences_WriteOutside(const char* applicationID, const char* key, CFPropertyListRef value) {
  std::lock_guard<std::mutex> l(gPrefsLock);
  // Does not touch any view or its list of changes.
  Put(gStore[applicationID ? applicationID : ""], key ? key : "", value);
}

CFPropertyListRef CFPreferences_ReadOutside(const char* applicationID, const char* key) {
  std::lock_guard<std::mutex> l(gPrefsLock);
  Domain& d = gStore[applicationID ? applicationID : ""];
  auto it = d.find(key ? key : "");
  return it == d.end() ? nullptr : CFRetain(it->second);
}

void CFPreferences_Reset() {
  std::lock_guard<std::mutex> l(gPrefsLock);
  for (auto& [app, d] : gStore) Clear(d);
  gStore.clear();
  // Objects that callers still hold survive a reset and stay in the live count.
  for (auto& [app, v] : gViews) Clear(v.values);
  gViews.clear();
}

long CFPreferences_LiveObjects() { return gLive.load(); }

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStringPtr pStr, CFStringEncoding) {
  if (!pStr) return nullptr;
  Object* o = Make(kStringType);
  // The first byte is the length, so up to 255 characters follow, and zero bytes among them are
  // kept.
  o->text.assign(reinterpret_cast<const char*>(pStr + 1), pStr[0]);
  return reinterpret_cast<CFStringRef>(o);
}

CFIndex CFStringGetLength(CFStringRef theString) { return CFIndex(Text(theString).size()); }

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding) {
  const Object* o = Of(theString);
  // The closing zero needs room too: 5 characters fit a buffer of 6 bytes but not one of 5.
  if (!o || o->type != kStringType || !buffer || bufferSize <= 0 || o->text.size() + 1 > size_t(bufferSize))
    return false;
  std::memcpy(buffer, o->text.c_str(), o->text.size() + 1);
  return true;
}
