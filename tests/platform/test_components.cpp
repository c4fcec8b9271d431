/*
 * Exercises the component manager both with handlers living in the test process and with component
 * files loaded from disk. A call travels from CallComponentSelector, an open or a close into
 * ProbeRoutine, which picks the handler by selector and hands on its layout word so that
 * parameters are unpacked at their own widths. The probe's handlers report back through instance
 * storage and three globals. Registrations are shared by the whole process, so the tests remove
 * what they add, and instances have to be closed before their component can be unregistered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/sandbox.h"
#include "platform/base_decompressor.h"
#include "platform/components.h"
#include "platform/resources.h"

namespace {

// A component of the test process: its instance storage records what its
// handlers saw.
struct ProbeStorage {
  ComponentInstance self;
  // Holds the first parameter ProbeMix received, so an unchanged value shows that a later call
  // never reached the handler.
  int16_t lastSelector;
};

// Returned by ProbeOpen; a test that sets an error here must put back 0, or later opens would fail
// as well.
ComponentResult gOpenResult = 0;
// Only good for a null check, because ProbeClose disposes the block right after noting its
// address.
Handle gClosedWith = nullptr;
int gCloses = 0;

// Attaches the storage before returning gOpenResult, so even a failed open leaves a block behind
// for ProbeClose to free.
ComponentResult ProbeOpen(ProbeStorage*, ComponentInstance self) {
  auto* s = reinterpret_cast<ProbeStorage*>(NewPtrClear(sizeof(ProbeStorage)));
  s->self = self;
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(s));
  return gOpenResult;
}

ComponentResult ProbeClose(ProbeStorage* s, ComponentInstance) {
  gCloses += 1;
  gClosedWith = reinterpret_cast<Handle>(s);
  DisposePtr(reinterpret_cast<Ptr>(s));
  return 0;
}

// Each slot comes back at its parameter's own width.
ComponentResult ProbeMix(ProbeStorage* s, int16_t a, uint8_t b, int32_t c, const char* d, uint32_t e) {
  s->lastSelector = a;
  // The values expose a wrong width or sign: 200 would read as -56 through a signed byte, and
  // 0xFFFFFFF0 as -16 through a signed 32-bit integer. A result of 1 means that all five matched.
  return a == -7 && b == 200 && c == -100000 && std::string(d) == "text" && e == 0xFFFFFFF0u ? 1 : 0;
}

// The layout word is derived from the handler's signature, so changing a parameter list changes
// the word with it.
constexpr ComponentFunction kOpen = ComponentFunctionOf<ProbeOpen>();
constexpr ComponentFunction kClose = ComponentFunctionOf<ProbeClose>();
constexpr ComponentFunction kMix = ComponentFunctionOf<ProbeMix>();
constexpr int16_t kMixSelector = 1;

ComponentResult ProbeRoutine(ComponentParameters* params, Handle storage) {
  switch (params->what) {
    case kComponentOpenSelect: return CallComponentFunctionWithStorageProcInfo(storage, params, kOpen, kOpen.layout);
    case kComponentCloseSelect: return CallComponentFunctionWithStorageProcInfo(storage, params, kClose, kClose.layout);
    case kMixSelector: return CallComponentFunctionWithStorageProcInfo(storage, params, kMix, kMix.layout);
    default: return badComponentSelector;
  }
}

// Callers own the registration and must unregister it, or the counts in other tests would shift.
Component RegisterProbe(OSType subType, uint32_t flags = 0) {
  const ComponentDescription d{FourCharCode("tprb"), subType, FourCharCode("qtst"), flags, 0};
  return RegisterComponent(&d, &ProbeRoutine, 0, nullptr, nullptr, nullptr);
}

TEST(Components, LayoutWordsFollowTheParameterList) {
  static_assert(ComponentParameterLayout<>() == 0);
  static_assert(ComponentParameterLayout<int16_t>() == (1 | 2 << 4));
  // The low four bits count the parameters, and each parameter then takes three bits from bit 4
  // upwards: 1 for one byte, 2 for two, 3 for four, 4 for a pointer. Signedness is not recorded,
  // as int32_t and uint32_t both give 3. The storage pointer is left out, so ProbeMix counts 5 and
  // its word is 5 + 32 + 128 + 3072 + 32768 + 196608 = 232613.
  static_assert(kMix.layout == (5 | 2 << 4 | 1 << 7 | 3 << 10 | 4 << 13 | 3 << 16));
  static_assert(ComponentParameterCount(kMix.layout) == 5);
  SUCCEED();
}

TEST(Components, ParametersArriveAtTheirWidthsAndMismatchedLayoutsAreRefused) {
  Component c = RegisterProbe(FourCharCode("mix "));
  ComponentInstance ci = OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CallComponentSelector(ci, kMixSelector, int16_t(-7), uint8_t(200), int32_t(-100000), "text",
                                  uint32_t(0xFFFFFFF0u)),
            1);
  // A block with one slot too few, and a layout word that is not the
  // handler's: refused before the handler runs.
  EXPECT_EQ(CallComponentSelector(ci, kMixSelector, int16_t(3), uint8_t(1), int32_t(1), "text"), paramErr);
  auto* s = reinterpret_cast<ProbeStorage*>(GetComponentInstanceStorage(ci));
  // The refused call carried 3, which would stand here if ProbeMix had run.
  EXPECT_EQ(s->lastSelector, -7);
  ComponentParameters p{};
  p.what = kMixSelector;
  // Each parameter takes one pointer-sized slot whatever its declared width, which makes 40 bytes
  // where pointers have eight.
  p.paramSize = 5 * sizeof(intptr_t);
  const char* text = "text";
  p.params[3] = reinterpret_cast<intptr_t>(text);
  // Flipping bit 4 turns the first parameter's code from 2 into 3; the count still agrees, so the
  // refusal comes from the width alone.
  EXPECT_EQ(CallComponentFunctionWithStorageProcInfo(reinterpret_cast<Handle>(s), &p, kMix, kMix.layout ^ (1u << 4)),
            paramErr);
  // The matching word gets through. ProbeMix then returns 0 because slot 0 is still zero instead
  // of -7.
  EXPECT_EQ(CallComponentFunctionWithStorageProcInfo(reinterpret_cast<Handle>(s), &p, kMix, kMix.layout), 0);
  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

TEST(Components, FindCountsAndInstances) {
  const ComponentDescription all{FourCharCode("tprb"), 0, 0, 0, 0};
  const int32_t before = CountComponents(&all);
  Component one = RegisterProbe(FourCharCode("one "), 0x11);
  Component two = RegisterProbe(FourCharCode("two "), 0x10);
  // The last two description fields are flags and mask, and flags are compared only under the
  // mask. With flags 0x10 and mask 0x11, 0x10 matches and 0x11 does not; with 0x01 and 0x01 it is
  // the other way round. A zero type, subtype or manufacturer matches any value.
  struct {
    ComponentDescription looking;
    Component first;
    int32_t count;
  } cases[] = {
      {{FourCharCode("tprb"), FourCharCode("two "), FourCharCode("qtst"), 0, 0}, two, 1},
      {{FourCharCode("tprb"), 0, FourCharCode("qtst"), 0x01, 0x01}, one, 1},
      {{FourCharCode("tprb"), 0, 0, 0x10, 0x11}, two, 1},
      {{FourCharCode("tprb"), FourCharCode("one "), FourCharCode("xxxx"), 0, 0}, nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindNextComponent(nullptr, &c.looking), c.first);
    EXPECT_EQ(CountComponents(&c.looking), c.count);
  }
  EXPECT_EQ(CountComponents(&all), before + 2);
  // Passing a component resumes the search behind it, in order of registration here.
  EXPECT_EQ(FindNextComponent(one, &all), two);

  ComponentInstance a = OpenComponent(one), b = OpenComponent(one), c = OpenComponent(two);
  EXPECT_EQ(CountComponentInstances(one), 2);
  EXPECT_EQ(CountComponentInstances(b), 2) << "an instance answers for its component";
  EXPECT_EQ(CountComponentInstances(two), 1);
  SetComponentRefcon(a, 1234);
  EXPECT_EQ(GetComponentRefcon(one), 1234) << "the refcon is the component's";
  EXPECT_EQ(GetComponentRefcon(two), 0);
  // Refused while a and b are open, so the component is still there for the closes below.
  EXPECT_EQ(UnregisterComponent(one), validInstancesExist);
  for (ComponentInstance ci : {a, b, c}) EXPECT_EQ(CloseComponent(ci), noErr);
  // The instance is stale by now: a second close and a call through it are both refused, each with
  // its own error.
  EXPECT_EQ(CloseComponent(a), invalidComponentID);
  EXPECT_EQ(CallComponentVersion(a), badComponentInstance);
  EXPECT_EQ(CountComponentInstances(one), 0);

  // A captured component is hidden from the search until it is uncaptured.
  EXPECT_EQ(CaptureComponent(two, one), two);
  EXPECT_EQ(CaptureComponent(two, one), nullptr);
  EXPECT_EQ(FindNextComponent(one, &all), nullptr);
  EXPECT_EQ(UncaptureComponent(two), noErr);
  EXPECT_EQ(UncaptureComponent(two), componentNotCaptured);
  EXPECT_EQ(FindNextComponent(one, &all), two);
  for (Component x : {one, two}) EXPECT_EQ(UnregisterComponent(x), noErr);
  EXPECT_EQ(CountComponents(&all), before);
  EXPECT_EQ(OpenComponent(one), nullptr);
}

TEST(Components, AFailedOpenIsClosedWithTheStorageItLeft) {
  Component c = RegisterProbe(FourCharCode("fail"));
  gOpenResult = -1234;
  gCloses = 0;
  // Taken after registering, so the later comparison covers only what the open and its clean-up
  // allocate and free.
  const long live = Mem_LiveBlocks();
  // A start value other than null proves that the failed open writes null back.
  ComponentInstance ci = reinterpret_cast<ComponentInstance>(1);
  EXPECT_EQ(OpenAComponent(c, &ci), -1234);
  // Restored ahead of the checks so that later opens succeed.
  gOpenResult = 0;
  EXPECT_EQ(ci, nullptr);
  // The manager itself sends the close after the failed open, with the storage ProbeOpen had
  // attached. That frees the block and brings the live count back.
  EXPECT_EQ(gCloses, 1);
  EXPECT_NE(gClosedWith, nullptr);
  EXPECT_EQ(Mem_LiveBlocks(), live);
  EXPECT_EQ(CountComponentInstances(c), 0);
  UnregisterComponent(c);
}

TEST(Components, TheBaseDecompressorRecordsWhatIsDelegatedToIt) {
  BaseDecompressor_Reset();
  ComponentInstance base = nullptr;
  ASSERT_EQ(OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &base), noErr);
  ComponentInstance target = reinterpret_cast<ComponentInstance>(0x40);
  BaseDecompressor_SetCanDo(0x0F, 1);
  // This result answers the target and delegated calls, while the can-do queries keep their own
  // answers and the close still gives noErr.
  BaseDecompressor_SetResult(-8960);
  EXPECT_EQ(ComponentSetTarget(base, target), -8960);
  EXPECT_EQ(CallComponentCanDo(base, 0x0F), 1);
  EXPECT_EQ(CallComponentCanDo(base, -7), 0);
  ComponentParameters p{};
  p.what = 0x3D;
  p.paramSize = 2 * sizeof(intptr_t);
  p.params[0] = 11;
  p.params[1] = -12;
  EXPECT_EQ(DelegateComponentCall(&p, base), -8960);
  EXPECT_EQ(CloseComponent(base), noErr);
  // Read after the close so that the list runs from open to close, in call order.
  const std::vector<BaseDecompressorCall> calls = BaseDecompressor_Calls();
  const struct {
    int16_t what;
    std::vector<intptr_t> params;
  } want[] = {{kComponentOpenSelect, {reinterpret_cast<intptr_t>(base)}},
              {kComponentTargetSelect, {0x40}},
              {kComponentCanDoSelect, {0x0F}},
              {kComponentCanDoSelect, {-7}},
              {0x3D, {11, -12}},
              {kComponentCloseSelect, {reinterpret_cast<intptr_t>(base)}}};
  // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
  ASSERT_EQ(calls.size(), std::size(want));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, want[i].what) << i;
    EXPECT_EQ(calls[i].params, want[i].params) << i;
  }
  BaseDecompressor_SetOpenResult(-108);
  EXPECT_EQ(OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &base), -108);
  ASSERT_EQ(UnregisterComponent(BaseDecompressor_Component()), noErr);
  // With the component gone the lookup fails first, so the open result of -108 set above no longer
  // shows.
  EXPECT_EQ(OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &base), invalidComponentID);
  BaseDecompressor_Reset();
  EXPECT_NE(BaseDecompressor_Component(), nullptr);
}

// A component file in a sandbox: the probe module under a name of the test's
// choice with a resource file beside it.
std::string PlaceComponentFile(const quortest::Sandbox& box, const std::string& name, const char* resources) {
  // Links let one module stand under several names, each paired with the resource file that shares
  // its base name.
  std::filesystem::create_symlink(QUOR_PROBE_MODULE, box / (name + ".so"));
  // Null adds no resource file, which is either the failure wanted or leaves one already placed by
  // the test in use.
  if (resources) quortest::CopyFile(resources, box / (name + ".rsrc"));
  return box / (name + ".so");
}

TEST(Components, ComponentFilesRegisterOneComponentPerRecord) {
  quortest::Sandbox box("component-file");
  ASSERT_EQ(RegisterComponentFile(PlaceComponentFile(box, "probe", QUOR_PLATFORM_FIXTURES "/probe.rsrc").c_str(), 0),
            noErr);
  const ComponentDescription probes{FourCharCode("prob"), 0, FourCharCode("qtst"), 0, 0};
  Component one = FindNextComponent(nullptr, &probes);
  Component two = FindNextComponent(one, &probes);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(FindNextComponent(two, &probes), nullptr);
  ComponentDescription d{};
  Handle name = NewHandle(0), info = NewHandle(0);
  EXPECT_EQ(GetComponentInfo(two, &d, name, info, nullptr), noErr);
  EXPECT_EQ(d.componentSubType, FourCharCode("two "));
  EXPECT_EQ(d.componentFlags, 2u);
  // The text comes back as a Pascal string: byte 0 is the length, read as unsigned so that lengths
  // above 127 stay positive, and the characters start at byte 1.
  EXPECT_EQ(std::string(*name + 1, uint8_t(**name)), "Probe two");
  EXPECT_EQ(std::string(*info + 1, uint8_t(**info)), "second probe");
  DisposeHandle(name);
  DisposeHandle(info);

  ComponentInstance ci = OpenComponent(one);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CallComponentVersion(ci), 0x00010002);
  // Opening the component's resource file makes it the current one, where Get1Resource looks;
  // closing it must bring this earlier file back.
  const int16_t before = CurResFile();
  const int16_t file = OpenComponentResFile(ci);
  ASSERT_GT(file, 0);
  Handle text = Get1Resource(FourCharCode("STR "), 128);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(*text + 1, uint8_t(**text)), "probe resources");
  EXPECT_EQ(CloseComponentResFile(file), noErr);
  EXPECT_EQ(CurResFile(), before);
  EXPECT_EQ(CloseComponent(ci), noErr);

  const ComponentDescription anyProbe{FourCharCode("tprb"), 0, 0, 0, 0};
  Component inProcess = RegisterProbe(FourCharCode("file"));
  EXPECT_EQ(OpenComponentResFile(inProcess), -1) << "a component of the process has no resource file";
  // The file's two components have type 'prob', so only the in-process probe is counted.
  EXPECT_EQ(CountComponents(&anyProbe), 1);
  UnregisterComponent(inProcess);
  for (Component c : {one, two}) UnregisterComponent(c);
}

TEST(Components, BrokenComponentFilesRegisterNothing) {
  quortest::Sandbox box("broken-files");
  const std::string notAModule = box / "text.so";
  // Text under a module's name, with a valid resource file beside it, so that loading the module
  // is the step that fails.
  quortest::CopyFile(QUOR_PLATFORM_FIXTURES "/probe.r", notAModule);
  quortest::CopyFile(QUOR_PLATFORM_FIXTURES "/probe.rsrc", box / "text.rsrc");
  // Placed by hand, which is why the matching case below passes null for the resources.
  quortest::CopyFile(QUOR_PLATFORM_FIXTURES "/probe.r", box / "garbled.rsrc");
  const struct {
    std::string module;
    OSErr result;
  } cases[] = {
      {PlaceComponentFile(box, "alone", nullptr), fnfErr},
      {PlaceComponentFile(box, "badentry", QUOR_PLATFORM_FIXTURES "/bad_entry.rsrc"), OSErr(unresolvedComponentDLLErr)},
      {PlaceComponentFile(box, "noregs", QUOR_PLATFORM_FIXTURES "/sample.rsrc"), mapReadErr},
      {PlaceComponentFile(box, "garbled", nullptr), mapReadErr},
      {notAModule, OSErr(unresolvedComponentDLLErr)},
  };
  // A null description counts every component, so a partial registration of any type would show.
  const int32_t before = CountComponents(nullptr);
  for (const auto& c : cases) EXPECT_EQ(RegisterComponentFile(c.module.c_str(), 0), c.result) << c.module;
  EXPECT_EQ(CountComponents(nullptr), before);
}

TEST(Components, AFolderRegistersItsComponentFilesOfTheTypeAsked) {
  quortest::Sandbox box("component-folder");
  PlaceComponentFile(box, "probe", QUOR_PLATFORM_FIXTURES "/probe.rsrc");
  PlaceComponentFile(box, "alone", nullptr);
  PlaceComponentFile(box, "noregs", QUOR_PLATFORM_FIXTURES "/sample.rsrc");
  PlaceComponentFile(box, "badentry", QUOR_PLATFORM_FIXTURES "/bad_entry.rsrc");
  // Neither a resource file without a module nor, below, a directory named like a module may count
  // as a component file.
  quortest::CopyFile(QUOR_PLATFORM_FIXTURES "/probe.rsrc", box / "stray.rsrc");
  std::filesystem::create_directory(box / "folder.so");
  const ComponentDescription probes{FourCharCode("prob"), 0, FourCharCode("qtst"), 0, 0};
  const int32_t before = CountComponents(nullptr);

  int32_t files = -1;
  EXPECT_EQ(RegisterComponentFolder(box.path().c_str(), FourCharCode("imco"), 0, &files), noErr);
  EXPECT_EQ(files, 0) << "no file has a component of that type";
  EXPECT_EQ(CountComponents(nullptr), before);

  EXPECT_EQ(RegisterComponentFolder(box.path().c_str(), FourCharCode("prob"), 0, &files), noErr);
  EXPECT_EQ(files, 1) << "the broken files are skipped";
  EXPECT_EQ(CountComponents(&probes), 2) << "the file registers whole";
  EXPECT_EQ(CountComponents(nullptr), before + 2);
  // Each round searches from null again, because the component just found is unregistered and
  // cannot serve as a starting point.
  for (Component c = FindNextComponent(nullptr, &probes); c; c = FindNextComponent(nullptr, &probes))
    UnregisterComponent(c);

  EXPECT_EQ(RegisterComponentFolder((box / "missing").c_str(), 0, 0, &files), fnfErr);
  // The count held 1 from the call before, so a failing call resets it too.
  EXPECT_EQ(files, 0);
  EXPECT_EQ(RegisterComponentFolder(nullptr, 0, 0, nullptr), paramErr);
}

}  // namespace
