#include "platform/dialogs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "platform/corefoundation.h"
#include "platform/resources.h"

struct GrafPort {
  int16_t owner;  // the dialog's 'DLOG' id; 0 for the screen and host ports
};

struct MenuRecord {
  uint16_t count = 0;
};

struct ListRecord {
  int32_t rows = 0;
};

struct WindowRecord {
  DialogRecord* dialog;
  GrafPort port;
  std::string title;
  Rect bounds;
  ControlRef defaultButton = nullptr;
};

struct ControlRecord {
  DialogRecord* owner;
  DialogItemType itemKind;
  OSType kind;
  bool enabled;
  Rect rect;
  int32_t value, minimum, maximum;
  bool active = true;
  SRefCon reference = 0;
  ControlActionUPP action = nullptr;
  ControlKeyFilterUPP filter = nullptr;
  std::string text;
  int16_t selStart = 0, selEnd = 0;
  MenuRecord menu;
  ListRecord list;
  Boolean indeterminate = false;
  int16_t transform = 0, alignment = 0;
  LongDateRec date{};
  long draws = 0;
};

struct DialogRecord {
  int16_t id;
  WindowRecord window;
  std::vector<std::unique_ptr<ControlRecord>> items;
  DialogItemIndex defaultItem = 0;
  DialogItemIndex cancelItem = 0;
};

namespace {

enum class StepKind { kClick, kDrag, kPage, kKey, kForce, kCheck };

struct Step {
  Step(StepKind k, DialogItemIndex i) : kind(k), item(i) {}
  StepKind kind;
  DialogItemIndex item;
  std::optional<int32_t> value;
  std::vector<int32_t> positions;
  unsigned char key = 0;
  std::optional<DialogSelection> selection;
  std::function<void(DialogRef)> check;
};

// One thread uses the Dialog Manager; nothing here is locked.
struct State {
  GrafPort screen{0};
  GrafPtr current = &screen;
  std::set<GrafPtr> livePorts{&screen};
  std::vector<std::unique_ptr<GrafPort>> hostPorts;
  std::vector<DialogRecord*> windows;  // front last
  std::deque<Step> script;
  std::vector<std::string> errors;
  long overruns = 0;
  std::vector<int16_t> beeps;
  std::vector<std::string> events;
  long uppsMade = 0, uppsDisposed = 0;
};

State& S() {
  static State& state = *new State;  // lives as long as the process
  return state;
}

// ---- Resources ---------------------------------------------------------------

class Reader {
 public:
  Reader(const char* data, Size size) : data_(data), size_(size_t(std::max<Size>(size, 0))) {}
  bool ok() const { return ok_; }
  template <class T>
  T Read() {
    T v{};
    if (size_ - at_ < sizeof v) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, data_ + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string PString() {
    const auto n = Read<uint8_t>();
    if (!ok_ || size_ - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string s(data_ + at_, n);
    at_ += n;
    return s;
  }
  Rect ReadRect() {
    Rect r;
    r.top = Read<int16_t>();
    r.left = Read<int16_t>();
    r.bottom = Read<int16_t>();
    r.right = Read<int16_t>();
    return r;
  }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void ClampSelection(ControlRecord* c) {
  const auto len = int16_t(std::min<size_t>(c->text.size(), INT16_MAX));
  c->selStart = int16_t(Clamp(c->selStart, 0, len));
  c->selEnd = int16_t(Clamp(c->selEnd, c->selStart, len));
}

// The items of a 'DITL' resource, offset by (dy, dx); false when it is
// missing or malformed (ResError is set then).
bool ReadItems(DialogRecord* d, int16_t ditlID, int16_t dy, int16_t dx,
               std::vector<std::unique_ptr<ControlRecord>>* out) {
  Handle h = GetResource(FourCharCode("DITL"), ditlID);
  if (!h) return false;
  Reader r(*h, GetHandleSize(h));
  const auto count = r.Read<int16_t>();
  if (count < 0) return false;
  for (int16_t i = 0; i < count && r.ok(); ++i) {
    auto c = std::make_unique<ControlRecord>();
    c->owner = d;
    c->rect = r.ReadRect();
    c->rect.top = int16_t(c->rect.top + dy), c->rect.bottom = int16_t(c->rect.bottom + dy);
    c->rect.left = int16_t(c->rect.left + dx), c->rect.right = int16_t(c->rect.right + dx);
    c->itemKind = r.Read<int16_t>();
    c->kind = r.Read<uint32_t>();
    c->minimum = r.Read<int32_t>();
    c->maximum = std::max(c->minimum, r.Read<int32_t>());
    c->value = Clamp(r.Read<int32_t>(), c->minimum, c->maximum);
    c->enabled = r.Read<uint8_t>() != 0;
    c->menu.count = uint16_t(std::max<int16_t>(r.Read<int16_t>(), 0));
    c->text = r.PString();
    c->selStart = c->selEnd = int16_t(std::min<size_t>(c->text.size(), INT16_MAX));
    out->push_back(std::move(c));
  }
  // Trailing bytes are tolerated; a short list is not.
  return r.ok();
}

ControlRecord* ItemOf(DialogRecord* d, DialogItemIndex item) {
  return d && item >= 1 && size_t(item) <= d->items.size() ? d->items[size_t(item - 1)].get() : nullptr;
}

bool Is(const ControlRecord* c, OSType kind) { return c && c->kind == kind; }
bool IsEdit(const ControlRecord* c) { return Is(c, kControlKindEditText) || Is(c, kControlKindPasswordText); }

std::string Describe(const DialogRecord* d, DialogItemIndex item) {
  return "item " + std::to_string(item) + " of dialog " + std::to_string(d ? d->id : 0);
}

// ---- Control data --------------------------------------------------------------

OSErr CopyOut(const void* data, Size size, Size bufferSize, void* buffer, Size* actual, bool fixed) {
  if (actual) *actual = size;
  if (fixed && bufferSize != size) return errDataSizeMismatch;
  if (bufferSize < 0) return paramErr;
  std::memcpy(buffer, data, size_t(std::min(size, bufferSize)));
  return noErr;
}

template <class T>
OSErr CopyIn(T* field, Size size, const void* data) {
  if (size != Size(sizeof(T))) return errDataSizeMismatch;
  std::memcpy(field, data, sizeof(T));
  return noErr;
}

void SetText(ControlRecord* c, std::string text) {
  c->text = std::move(text);
  ClampSelection(c);
}

// ---- The script ------------------------------------------------------------------

void Queue(Step s) { S().script.push_back(std::move(s)); }

void Error(const std::string& message) { S().errors.push_back(message); }

// Applies one key to an edit field at its selection.
void TypeKey(ControlRecord* c, unsigned char ch) {
  ClampSelection(c);
  const size_t s = size_t(c->selStart), e = size_t(c->selEnd), len = c->text.size();
  size_t caret = s;
  switch (ch) {
    case 8:
      if (s < e) {
        c->text.erase(s, e - s);
      } else if (s > 0) {
        c->text.erase(s - 1, 1);
        caret = s - 1;
      }
      break;
    case 28: caret = s < e ? s : (s > 0 ? s - 1 : 0); break;
    case 29: caret = s < e ? e : std::min(len, e + 1); break;
    case 30: caret = 0; break;
    case 31: caret = len; break;
    default:
      if (ch < 32) return;
      c->text.replace(s, e - s, 1, char(ch));
      caret = s + 1;
      break;
  }
  c->selStart = c->selEnd = int16_t(std::min<size_t>(caret, INT16_MAX));
}

// Plays one step; true with *hit set when it reports a hit.
bool Play(DialogRecord* d, Step& step, DialogItemIndex* hit) {
  if (step.kind == StepKind::kCheck) {
    step.check(d);
    return false;
  }
  ControlRecord* c = ItemOf(d, step.item);
  if (!c) {
    Error("no " + Describe(d, step.item));
    return false;
  }
  const bool slider = Is(c, kControlKindSlider);
  const bool chooser = Is(c, kControlKindPopupButton) || Is(c, kControlKindTabs);
  switch (step.kind) {
    case StepKind::kClick:
      if (chooser != step.value.has_value() || (step.value && (*step.value < c->minimum || *step.value > c->maximum))) {
        Error("a click on " + Describe(d, step.item) +
              (chooser ? " needs a value in its range" : " takes no value"));
        return false;
      }
      break;
    case StepKind::kDrag:
    case StepKind::kPage:
      if (!slider) {
        Error(Describe(d, step.item) + " is not a slider");
        return false;
      }
      break;
    case StepKind::kKey:
      if (!IsEdit(c)) {
        Error(Describe(d, step.item) + " is not an edit field");
        return false;
      }
      break;
    default: break;
  }
  if (!c->enabled || !c->active) return false;
  switch (step.kind) {
    case StepKind::kClick:
      if (step.value) c->value = *step.value;
      break;
    case StepKind::kDrag:
      for (int32_t p : step.positions) {
        c->value = Clamp(p, c->minimum, c->maximum);
        if (c->action) c->action(c, kControlIndicatorPart);
      }
      break;
    case StepKind::kPage: {
      const int32_t v = Clamp(*step.value, c->minimum, c->maximum);
      const ControlPartCode part = v < c->value ? kControlPageUpPart : kControlPageDownPart;
      c->value = v;
      if (c->action) c->action(c, part);
      break;
    }
    case StepKind::kKey: {
      if (step.selection) {
        c->selStart = step.selection->start;
        c->selEnd = step.selection->end;
        ClampSelection(c);
      }
      int16_t keyCode = 0, charCode = step.key;
      EventModifiers modifiers = 0;
      if (!c->filter || c->filter(c, &keyCode, &charCode, &modifiers) == kControlKeyFilterPassKey)
        TypeKey(c, (unsigned char)charCode);
      break;
    }
    case StepKind::kForce: c->value = *step.value; break;
    case StepKind::kCheck: break;
  }
  *hit = step.item;
  return true;
}

}  // namespace

// ---- Procedures ---------------------------------------------------------------

ControlActionUPP NewControlActionUPP(ControlActionProcPtr userRoutine) {
  if (userRoutine) S().uppsMade += 1;
  return userRoutine;
}
void DisposeControlActionUPP(ControlActionUPP userUPP) {
  if (userUPP) S().uppsDisposed += 1;
}
ControlKeyFilterUPP NewControlKeyFilterUPP(ControlKeyFilterProcPtr userRoutine) {
  if (userRoutine) S().uppsMade += 1;
  return userRoutine;
}
void DisposeControlKeyFilterUPP(ControlKeyFilterUPP userUPP) {
  if (userUPP) S().uppsDisposed += 1;
}

// ---- Dialogs ----------------------------------------------------------------------

DialogRef GetNewDialog(int16_t dialogID, void*, WindowRef) {
  Handle h = GetResource(FourCharCode("DLOG"), dialogID);
  if (!h) return nullptr;
  Reader r(*h, GetHandleSize(h));
  auto d = std::make_unique<DialogRecord>();
  d->id = dialogID;
  d->window.dialog = d.get();
  d->window.port.owner = dialogID;
  d->window.bounds = r.ReadRect();
  const auto ditlID = r.Read<int16_t>();
  d->window.title = r.PString();
  if (!r.ok() || !ReadItems(d.get(), ditlID, 0, 0, &d->items)) return nullptr;
  State& s = S();
  s.livePorts.insert(&d->window.port);
  s.windows.push_back(d.get());
  return d.release();
}

void DisposeDialog(DialogRef theDialog) {
  if (!theDialog) return;
  State& s = S();
  s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), theDialog), s.windows.end());
  // A current port that goes with its dialog stays current, dangling, as on
  // the system; Dialog_PortIsLive tells.
  s.livePorts.erase(&theDialog->window.port);
  delete theDialog;
}

OSErr SetDialogDefaultItem(DialogRef theDialog, DialogItemIndex newItem) {
  if (!theDialog) return paramErr;
  theDialog->defaultItem = newItem;
  theDialog->window.defaultButton = ItemOf(theDialog, newItem);
  return noErr;
}

OSErr SetDialogCancelItem(DialogRef theDialog, DialogItemIndex newItem) {
  if (!theDialog) return paramErr;
  theDialog->cancelItem = newItem;
  return noErr;
}

WindowRef GetDialogWindow(DialogRef dialog) { return dialog ? &dialog->window : nullptr; }
CGrafPtr GetDialogPort(DialogRef dialog) { return dialog ? &dialog->window.port : nullptr; }
CGrafPtr GetWindowPort(WindowRef window) { return window ? &window->port : nullptr; }
void SetPortDialogPort(DialogRef dialog) {
  if (dialog) SetPort(&dialog->window.port);
}

void SetWTitle(WindowRef window, ConstStringPtr title) {
  if (window && title) window->title.assign(reinterpret_cast<const char*>(title + 1), title[0]);
}

void GetWTitle(WindowRef window, StringPtr title) {
  if (!title) return;
  const std::string t = window ? window->title.substr(0, 255) : std::string();
  title[0] = uint8_t(t.size());
  std::memcpy(title + 1, t.data(), t.size());
}

Rect* GetWindowPortBounds(WindowRef window, Rect* bounds) {
  if (!window || !bounds) return bounds;
  const Rect& b = window->bounds;
  *bounds = Rect{0, 0, int16_t(b.bottom - b.top), int16_t(b.right - b.left)};
  return bounds;
}

void ShowWindow(WindowRef window) {
  if (window) S().events.push_back("show " + std::to_string(window->dialog->id));
}

void DrawControls(WindowRef window) {
  if (!window) return;
  for (auto& c : window->dialog->items) c->draws += 1;
  S().events.push_back("draw all " + std::to_string(window->dialog->id));
}

OSErr GetDialogItemAsControl(DialogRef inDialog, DialogItemIndex inItemNo, ControlRef* outControl) {
  if (!outControl) return paramErr;
  *outControl = ItemOf(inDialog, inItemNo);
  return *outControl ? OSErr(noErr) : OSErr(errItemNotControl);
}

void SetDialogItemText(ControlRef item, ConstStringPtr text) {
  if (item && text) SetText(item, std::string(reinterpret_cast<const char*>(text + 1), text[0]));
}

void GetDialogItemText(ControlRef item, StringPtr text) {
  if (!text) return;
  const std::string t = item ? item->text.substr(0, 255) : std::string();
  text[0] = uint8_t(t.size());
  std::memcpy(text + 1, t.data(), t.size());
}

DialogItemIndex CountDITL(DialogRef theDialog) {
  return theDialog ? DialogItemIndex(theDialog->items.size()) : 0;
}

void ShortenDITL(DialogRef theDialog, DialogItemIndex numberItems) {
  if (!theDialog || numberItems <= 0) return;
  auto& items = theDialog->items;
  const size_t keep = items.size() - std::min(items.size(), size_t(numberItems));
  for (size_t i = keep; i < items.size(); ++i)
    if (theDialog->window.defaultButton == items[i].get()) theDialog->window.defaultButton = nullptr;
  items.resize(keep);
}

OSErr AppendDialogItemList(DialogRef dialog, int16_t ditlID, int16_t method) {
  const ControlRecord* anchor = method < 0 ? ItemOf(dialog, DialogItemIndex(-method)) : nullptr;
  if (!dialog || !anchor) return paramErr;
  std::vector<std::unique_ptr<ControlRecord>> added;
  if (!ReadItems(dialog, ditlID, anchor->rect.top, anchor->rect.left, &added)) {
    const OSErr e = ResError();
    return e ? e : OSErr(mapReadErr);
  }
  for (auto& c : added) dialog->items.push_back(std::move(c));
  return noErr;
}

void ModalDialog(ModalFilterUPP, DialogItemIndex* itemHit) {
  State& s = S();
  DialogRecord* d = s.windows.empty() ? nullptr : s.windows.back();
  DialogItemIndex hit = 0;
  if (!d) {
    Error("ModalDialog with no dialog");
  } else {
    for (;;) {
      if (s.script.empty()) {
        // A dialog that ignores its cancel item would loop for ever here.
        if (++s.overruns > 100000) {
          std::fprintf(stderr, "ModalDialog: the script ran out and the dialog does not end\n");
          std::abort();
        }
        hit = d->cancelItem ? d->cancelItem : d->defaultItem ? d->defaultItem : 1;
        break;
      }
      Step step = std::move(s.script.front());
      s.script.pop_front();
      if (Play(d, step, &hit)) break;
    }
  }
  if (itemHit) *itemHit = hit;
}

// ---- Controls -----------------------------------------------------------------------

int16_t GetControlValue(ControlRef c) { return c ? int16_t(Clamp(c->value, INT16_MIN, INT16_MAX)) : 0; }
void SetControlValue(ControlRef c, int16_t v) { SetControl32BitValue(c, v); }
int16_t GetControlMinimum(ControlRef c) { return c ? int16_t(Clamp(c->minimum, INT16_MIN, INT16_MAX)) : 0; }
void SetControlMinimum(ControlRef c, int16_t v) { SetControl32BitMinimum(c, v); }
int16_t GetControlMaximum(ControlRef c) { return c ? int16_t(Clamp(c->maximum, INT16_MIN, INT16_MAX)) : 0; }
void SetControlMaximum(ControlRef c, int16_t v) { SetControl32BitMaximum(c, v); }
int32_t GetControl32BitValue(ControlRef c) { return c ? c->value : 0; }
void SetControl32BitValue(ControlRef c, int32_t v) {
  if (c) c->value = Clamp(v, c->minimum, c->maximum);
}
int32_t GetControl32BitMinimum(ControlRef c) { return c ? c->minimum : 0; }
void SetControl32BitMinimum(ControlRef c, int32_t v) {
  if (!c) return;
  c->minimum = v;
  c->maximum = std::max(c->maximum, v);
  c->value = Clamp(c->value, c->minimum, c->maximum);
}
int32_t GetControl32BitMaximum(ControlRef c) { return c ? c->maximum : 0; }
void SetControl32BitMaximum(ControlRef c, int32_t v) {
  if (!c) return;
  c->maximum = v;
  c->minimum = std::min(c->minimum, v);
  c->value = Clamp(c->value, c->minimum, c->maximum);
}

OSErr ActivateControl(ControlRef c) {
  if (!c) return paramErr;
  c->active = true;
  return noErr;
}
OSErr DeactivateControl(ControlRef c) {
  if (!c) return paramErr;
  c->active = false;
  return noErr;
}
Boolean IsControlActive(ControlRef c) { return c && c->active; }

void SetControlReference(ControlRef c, SRefCon data) {
  if (c) c->reference = data;
}
SRefCon GetControlReference(ControlRef c) { return c ? c->reference : 0; }
void SetControlAction(ControlRef c, ControlActionUPP actionProc) {
  if (c) c->action = actionProc;
}
ControlActionUPP GetControlAction(ControlRef c) { return c ? c->action : nullptr; }
void Draw1Control(ControlRef c) {
  if (c) c->draws += 1;
}
WindowRef GetControlOwner(ControlRef c) { return c ? &c->owner->window : nullptr; }

OSErr GetControlData(ControlRef c, ControlPartCode, ResType tag, Size bufferSize, void* buffer, Size* actual) {
  if (!c || !buffer) return paramErr;
  const bool edit = IsEdit(c), stat = Is(c, kControlKindStaticText);
  switch (tag) {
    case FourCharCode("text"):
      if (!(edit || stat)) break;
      return CopyOut(c->text.data(), Size(c->text.size()), bufferSize, buffer, actual, false);
    case FourCharCode("pass"):
      if (!Is(c, kControlKindPasswordText)) break;
      return CopyOut(c->text.data(), Size(c->text.size()), bufferSize, buffer, actual, false);
    case FourCharCode("sele"): {
      if (!edit) break;
      ClampSelection(c);
      const ControlEditTextSelectionRec sel{c->selStart, c->selEnd};
      return CopyOut(&sel, sizeof sel, bufferSize, buffer, actual, true);
    }
    case FourCharCode("fltr"):
      if (!(edit || Is(c, kControlKindListBox))) break;
      return CopyOut(&c->filter, sizeof c->filter, bufferSize, buffer, actual, true);
    case FourCharCode("cfst"): {
      if (!(edit || stat)) break;
      if (bufferSize != Size(sizeof(CFStringRef))) {
        if (actual) *actual = sizeof(CFStringRef);
        return errDataSizeMismatch;
      }
      // A new string for the caller, who releases it.
      const CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c->text.c_str(), kCFStringEncodingMacRoman);
      return CopyOut(&s, sizeof s, bufferSize, buffer, actual, true);
    }
    case FourCharCode("thei"): {
      if (!stat) break;
      const auto lines = int16_t(1 + std::count(c->text.begin(), c->text.end(), '\r'));
      const auto height = int16_t(16 * lines);
      return CopyOut(&height, sizeof height, bufferSize, buffer, actual, true);
    }
    case FourCharCode("inde"):
      if (!Is(c, kControlKindProgressBar)) break;
      return CopyOut(&c->indeterminate, sizeof c->indeterminate, bufferSize, buffer, actual, true);
    case FourCharCode("lhan"): {
      if (!Is(c, kControlKindListBox)) break;
      const ListHandle list = &c->list;
      return CopyOut(&list, sizeof list, bufferSize, buffer, actual, true);
    }
    case FourCharCode("trfm"):
      if (!Is(c, kControlKindIcon)) break;
      return CopyOut(&c->transform, sizeof c->transform, bufferSize, buffer, actual, true);
    case FourCharCode("algn"):
      if (!Is(c, kControlKindIcon)) break;
      return CopyOut(&c->alignment, sizeof c->alignment, bufferSize, buffer, actual, true);
    case FourCharCode("date"):
      if (!Is(c, kControlKindClock)) break;
      return CopyOut(&c->date, sizeof c->date, bufferSize, buffer, actual, true);
    case FourCharCode("mhan"): {
      if (!Is(c, kControlKindPopupButton)) break;
      const MenuRef menu = &c->menu;
      return CopyOut(&menu, sizeof menu, bufferSize, buffer, actual, true);
    }
    case FourCharCode("dflt"): {
      if (!Is(c, kControlKindPushButton)) break;
      const Boolean isDefault = c->owner->window.defaultButton == c;
      return CopyOut(&isDefault, sizeof isDefault, bufferSize, buffer, actual, true);
    }
    default: break;
  }
  return errDataNotSupported;
}

OSErr SetControlData(ControlRef c, ControlPartCode, ResType tag, Size size, const void* data) {
  if (!c || !data || size < 0) return paramErr;
  const bool edit = IsEdit(c), stat = Is(c, kControlKindStaticText);
  switch (tag) {
    case FourCharCode("text"):
      if (!(edit || stat)) break;
      SetText(c, std::string(static_cast<const char*>(data), size_t(size)));
      return noErr;
    case FourCharCode("pass"):
      if (!Is(c, kControlKindPasswordText)) break;
      SetText(c, std::string(static_cast<const char*>(data), size_t(size)));
      return noErr;
    case FourCharCode("sele"): {
      if (!edit) break;
      ControlEditTextSelectionRec sel;
      if (OSErr e = CopyIn(&sel, size, data)) return e;
      c->selStart = sel.selStart;
      c->selEnd = sel.selEnd;
      ClampSelection(c);
      return noErr;
    }
    case FourCharCode("fltr"):
      if (!(edit || Is(c, kControlKindListBox))) break;
      return CopyIn(&c->filter, size, data);
    case FourCharCode("cfst"): {
      if (!(edit || stat)) break;
      CFStringRef s;
      if (OSErr e = CopyIn(&s, size, data)) return e;
      if (!s || CFGetTypeID(s) != CFStringGetTypeID()) return paramErr;
      std::string text(size_t(CFStringGetLength(s)) + 1, '\0');
      CFStringGetCString(s, text.data(), CFIndex(text.size()), kCFStringEncodingMacRoman);
      text.pop_back();
      SetText(c, std::move(text));
      return noErr;
    }
    case FourCharCode("inde"):
      if (!Is(c, kControlKindProgressBar)) break;
      return CopyIn(&c->indeterminate, size, data);
    case FourCharCode("trfm"):
      if (!Is(c, kControlKindIcon)) break;
      return CopyIn(&c->transform, size, data);
    case FourCharCode("algn"):
      if (!Is(c, kControlKindIcon)) break;
      return CopyIn(&c->alignment, size, data);
    case FourCharCode("date"):
      if (!Is(c, kControlKindClock)) break;
      return CopyIn(&c->date, size, data);
    case FourCharCode("dflt"): {
      if (!Is(c, kControlKindPushButton)) break;
      Boolean isDefault;
      if (OSErr e = CopyIn(&isDefault, size, data)) return e;
      WindowRecord& w = c->owner->window;
      if (isDefault) w.defaultButton = c;
      else if (w.defaultButton == c) w.defaultButton = nullptr;
      return noErr;
    }
    default: break;
  }
  return errDataNotSupported;
}

OSStatus SetWindowDefaultButton(WindowRef inWindow, ControlRef inControl) {
  if (!inWindow || (inControl && &inControl->owner->window != inWindow)) return paramErr;
  inWindow->defaultButton = inControl;
  return noErr;
}

OSStatus GetWindowDefaultButton(WindowRef inWindow, ControlRef* outControl) {
  if (!inWindow || !outControl) return paramErr;
  *outControl = inWindow->defaultButton;
  return noErr;
}

uint16_t CountMenuItems(MenuRef theMenu) { return theMenu ? theMenu->count : 0; }

// ---- Ports, sound, strings ------------------------------------------------------------

void GetPort(GrafPtr* port) {
  if (port) *port = S().current;
}
void SetPort(GrafPtr port) { S().current = port; }

void EraseRect(const Rect*) {
  const GrafPtr port = S().current;
  S().events.push_back("erase " + std::to_string(port && Dialog_PortIsLive(port) ? port->owner : 0));
}

void SysBeep(int16_t duration) { S().beeps.push_back(duration); }

void StringToNum(ConstStringPtr theString, int32_t* theNum) {
  if (!theNum) return;
  *theNum = 0;
  if (!theString) return;
  size_t i = 1;
  const size_t n = theString[0];
  bool negative = false;
  if (i <= n && (theString[i] == '-' || theString[i] == '+')) negative = theString[i++] == '-';
  int64_t v = 0;
  for (; i <= n && theString[i] >= '0' && theString[i] <= '9'; ++i) {
    v = v * 10 + (theString[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  *theNum = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void NumToString(int32_t theNum, StringPtr theString) {
  if (!theString) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%ld", long(theNum));
  theString[0] = uint8_t(n);
  std::memcpy(theString + 1, text, size_t(n));
}

TextEncoding GetApplicationTextEncoding() { return kCFStringEncodingMacRoman; }

// ---- For hosts and tests --------------------------------------------------

void Dialog_QueueClick(DialogItemIndex item, std::optional<int32_t> value) {
  Step s(StepKind::kClick, item);
  s.value = value;
  Queue(std::move(s));
}

void Dialog_QueueDrag(DialogItemIndex item, std::vector<int32_t> positions) {
  Step s(StepKind::kDrag, item);
  s.positions = std::move(positions);
  Queue(std::move(s));
}

void Dialog_QueuePage(DialogItemIndex item, int32_t value) {
  Step s(StepKind::kPage, item);
  s.value = value;
  Queue(std::move(s));
}

void Dialog_QueueKeys(DialogItemIndex item, const std::string& keys, std::optional<DialogSelection> selection) {
  for (size_t i = 0; i < keys.size(); ++i) {
    Step s(StepKind::kKey, item);
    s.key = (unsigned char)keys[i];
    if (i == 0) s.selection = selection;
    Queue(std::move(s));
  }
}

void Dialog_QueueForce(DialogItemIndex item, int32_t value) {
  Step s(StepKind::kForce, item);
  s.value = value;
  Queue(std::move(s));
}

void Dialog_QueueCheck(std::function<void(DialogRef)> check) {
  Step s(StepKind::kCheck, 0);
  s.check = std::move(check);
  Queue(std::move(s));
}

size_t Dialog_PendingSteps() { return S().script.size(); }
long Dialog_Overruns() { return S().overruns; }
std::vector<std::string> Dialog_ScriptErrors() { return S().errors; }

void Dialog_Reset() {
  State& s = S();
  s.script.clear();
  s.errors.clear();
  s.overruns = 0;
  s.beeps.clear();
  s.events.clear();
}

std::vector<int16_t> Dialog_Beeps() { return S().beeps; }
std::vector<std::string> Dialog_Events() { return S().events; }
long Dialog_DrawCount(ControlRef control) { return control ? control->draws : 0; }

DialogRef Dialog_Front() { return S().windows.empty() ? nullptr : S().windows.back(); }
long Dialog_LiveDialogs() { return long(S().windows.size()); }
int16_t Dialog_ResourceID(DialogRef dialog) { return dialog ? dialog->id : 0; }
DialogItemIndex Dialog_CancelItem(DialogRef dialog) { return dialog ? dialog->cancelItem : 0; }
DialogItemIndex Dialog_DefaultItem(DialogRef dialog) { return dialog ? dialog->defaultItem : 0; }
OSType Dialog_ControlKind(ControlRef control) { return control ? control->kind : 0; }
bool Dialog_ItemEnabled(ControlRef control) { return control && control->enabled; }
Rect Dialog_ItemRect(ControlRef control) { return control ? control->rect : Rect{}; }
std::string Dialog_Text(ControlRef control) { return control ? control->text : std::string(); }
ControlEditTextSelectionRec Dialog_Selection(ControlRef control) {
  if (!control) return {};
  ClampSelection(control);
  return {control->selStart, control->selEnd};
}
ControlKeyFilterUPP Dialog_KeyFilter(ControlRef control) { return control ? control->filter : nullptr; }

long Dialog_UPPsMade() { return S().uppsMade; }
long Dialog_UPPsDisposed() { return S().uppsDisposed; }

GrafPtr Dialog_NewHostPort() {
  State& s = S();
  s.hostPorts.push_back(std::make_unique<GrafPort>(GrafPort{0}));
  s.livePorts.insert(s.hostPorts.back().get());
  return s.hostPorts.back().get();
}

bool Dialog_PortIsLive(GrafPtr port) { return S().livePorts.count(port) != 0; }
