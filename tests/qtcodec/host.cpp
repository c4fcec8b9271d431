/*
 * Builds, once per test program, the surroundings the codec component runs in: a sandbox holding
 * the startup volume, the library's binding path and the registered component. A global GoogleTest
 * environment does this before the first test and undoes it after the last. The folder functions
 * use that sandbox, so they can be called only in between.
 */
#include "tests/qtcodec/host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/sandbox.h"
#include "platform/base_decompressor.h"
#include "platform/binding.h"
#include "platform/files.h"
#include "platform/system.h"

namespace quortest {
namespace {

// Created by the environment's SetUp and deleted by its TearDown; null until then.
Sandbox* gBox = nullptr;

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gBox = new Sandbox("qtcodec");
    std::filesystem::create_directories(*gBox / "Startup");
    ASSERT_EQ(Files_MountVolume("Quor Test", (*gBox / "Startup").c_str(), true, nullptr), noErr);
    // Set before the component is registered, so the path is in place whenever it first binds.
    ASSERT_TRUE(Binding_SetPath("libquorenc", QUOR_BINDING_PATH));
    ASSERT_EQ(RegisterComponentFile(QUOR_CODEC_MODULE, 0), noErr);
  }
  void TearDown() override {
    // The volume's folder lies in the sandbox, so it is unmounted before the sandbox goes.
    Files_UnmountAll();
    delete gBox;
  }
};

// Environments must be added before RUN_ALL_TESTS, which this initializer ensures without help
// from main. GoogleTest owns the object and deletes it.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

std::string StartupFolder() { return std::filesystem::canonical(*gBox / "Startup").string(); }

std::string DefaultLogPath() { return StartupFolder() + "/Library/Preferences/quor2pass.log"; }

std::string ScratchFolder(const std::string& name) {
  const std::string path = *gBox / name;
  std::filesystem::create_directories(path);
  return path;
}

Component FindCodec(OSType type, OSType subType) {
  // The zero flags mask accepts a component whatever its flags are.
  const ComponentDescription d{type, subType, FourCharCode("QUOR"), 0, 0};
  return FindNextComponent(nullptr, &d);
}

std::string RegisterCopy(const std::string& name, const std::string& resources) {
  const std::string dir = ScratchFolder("copies");
  // The link gives the module a second path with its own .rsrc beside it. create_symlink throws if
  // the link exists, so a name can be used once per sandbox.
  std::filesystem::create_symlink(QUOR_CODEC_MODULE, dir + "/" + name + ".so");
  CopyFile(resources, dir + "/" + name + ".rsrc");
  EXPECT_EQ(RegisterComponentFile((dir + "/" + name + ".so").c_str(), 0), noErr);
  return dir + "/" + name + ".rsrc";
}

const Shim& TheShim() {
  static const Shim shim = [] {
    void* l = dlopen(QUOR_BINDING_PATH, RTLD_NOW | RTLD_LOCAL);
    // Opening a path that is already loaded yields the same library, so these controls act on the
    // state the bound shim uses. Names that are not found give null pointers.
    auto get = [l](const char* name) { return l ? dlsym(l, name) : nullptr; };
    Shim s{};
    s.FakeVersion = reinterpret_cast<void (*)(uint32_t)>(get("QuorShim_FakeVersion"));
    s.FailInit = reinterpret_cast<void (*)(int)>(get("QuorShim_FailInit"));
    s.FailEncoderOpen = reinterpret_cast<void (*)(int)>(get("QuorShim_FailEncoderOpen"));
    s.InitCount = reinterpret_cast<int32_t (*)()>(get("QuorShim_InitCount"));
    s.Calls = reinterpret_cast<int32_t (*)(const char*)>(get("QuorShim_Calls"));
    s.Reset = reinterpret_cast<void (*)()>(get("QuorShim_Reset"));
    s.EventCount = reinterpret_cast<int32_t (*)()>(get("QuorShim_EventCount"));
    s.Event = reinterpret_cast<void (*)(int32_t, QuorShimEvent*)>(get("QuorShim_Event"));
    s.FrameStats = reinterpret_cast<void (*)(int32_t*, int32_t*, int32_t*)>(get("QuorShim_FrameStats"));
    s.TakeLastBlit = reinterpret_cast<int32_t (*)()>(get("QuorShim_TakeLastBlit"));
    s.SetHooks = reinterpret_cast<void (*)(const QuorShimHooks*)>(get("QuorShim_SetHooks"));
    return s;
  }();
  return shim;
}

}  // namespace quortest
