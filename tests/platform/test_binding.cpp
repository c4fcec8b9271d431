/*
 * Checks that a name is bound to a library once: a path can be set until the first bind, and that
 * attempt settles the name whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include "platform/binding.h"

namespace {

TEST(Binding, ALibraryIsBoundOnceAndResolvesByName) {
  ASSERT_TRUE(Binding_SetPath("probe", QUOR_PROBE_MODULE));
  // The path set above wins over the one passed here.
  void* library = Binding_Bind("probe", "/nowhere/else.so");
  ASSERT_NE(library, nullptr);
  EXPECT_NE(Binding_Resolve(library, "ProbeDispatch"), nullptr);
  EXPECT_EQ(Binding_Resolve(library, "NoSuchFunction"), nullptr);
  EXPECT_FALSE(Binding_SetPath("probe", "/nowhere/else.so")) << "the path is fixed once bound";
  EXPECT_EQ(Binding_Bind("probe", nullptr), library);
}

TEST(Binding, AMissingLibraryStaysUnbound) {
  EXPECT_EQ(Binding_Bind("absent", "/nowhere/libabsent.so"), nullptr);
  EXPECT_FALSE(Binding_SetPath("absent", QUOR_PROBE_MODULE));
  EXPECT_EQ(Binding_Bind("absent", QUOR_PROBE_MODULE), nullptr);
  EXPECT_EQ(Binding_Resolve(nullptr, "ProbeDispatch"), nullptr);
}

}  // namespace
