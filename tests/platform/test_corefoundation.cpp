// The CoreFoundation stand-in: counted values and the application
// preferences a preference pane writes.
#include <gtest/gtest.h>

#include "platform/corefoundation.h"

namespace {

TEST(CoreFoundation, StringsGiveTheIntegerTheyBeginWith) {
  // Covers leading blanks, signs, trailing text and input without digits, which gives 0. Values
  // beyond 32 bits clamp to the nearest limit instead of wrapping.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"1", 1}, {"  -42xyz", -42}, {"+7", 7}, {"abc", 0}, {"", 0},
               {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (const auto& c : cases) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.text, kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringGetIntValue(s), c.value) << c.text;
    CFRelease(s);
  }
}

TEST(CoreFoundation, NumbersConvertAndSayWhetherExactly) {
  const long live = CFPreferences_LiveObjects();
  const double half = 2.5, huge = 1e12;
  const int64_t big = int64_t(1) << 40;
  // Each conversion loses something: 2.5 is cut to 2, while 1e12 and 2^40 = 1099511627776 exceed
  // 2147483647 and clamp to it. The value is stored even though the call returns false.
  const struct {
    CFNumberType type;
    const void* value;
    int32_t as32;
    Boolean exact;
  } cases[] = {{kCFNumberDoubleType, &half, 2, false}, {kCFNumberDoubleType, &huge, INT32_MAX, false},
               {kCFNumberSInt64Type, &big, INT32_MAX, false}};
  for (const auto& c : cases) {
    CFNumberRef n = CFNumberCreate(nullptr, c.type, c.value);
    int32_t v = 0;
    EXPECT_EQ(CFNumberGetValue(n, kCFNumberSInt32Type, &v), c.exact);
    EXPECT_EQ(v, c.as32);
    EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
    CFRelease(n);
  }
  EXPECT_EQ(CFPreferences_LiveObjects(), live);
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  // Equal literals yield the same object, so comparing pointers is enough.
  EXPECT_EQ(CFSTR("same"), CFSTR("same"));
}

TEST(CoreFoundation, OutsideWritesAreSeenAfterSynchronisingAndOwnWritesReachTheStore) {
  CFPreferences_Reset();
  // Whatever is created or copied below must be released for the count to return to this value.
  const long live = CFPreferences_LiveObjects();
  CFStringRef app = CFSTR("org.quor.test"), key = CFSTR("Key");
  int32_t one = 1;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
  CFPreferences_WriteOutside("org.quor.test", "Key", n);
  CFRelease(n);
  EXPECT_EQ(CFPreferencesCopyAppValue(key, app), nullptr) << "not before synchronising";
  EXPECT_TRUE(CFPreferencesAppSynchronize(app));
  CFPropertyListRef v = CFPreferencesCopyAppValue(key, app);
  ASSERT_NE(v, nullptr);
  int32_t got = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &got));
  EXPECT_EQ(got, 1);
  CFRelease(v);

  CFPreferencesSetAppValue(key, kCFBooleanFalse, app);
  // Setting a value changes only the process's own view, so the store still holds the number
  // written from outside.
  CFPropertyListRef stored = CFPreferences_ReadOutside("org.quor.test", "Key");
  EXPECT_EQ(CFGetTypeID(stored), CFNumberGetTypeID()) << "not stored before synchronising";
  CFRelease(stored);
  CFPreferencesAppSynchronize(app);
  // The constant Boolean itself comes back, so identity can be compared and no release is needed.
  EXPECT_EQ(CFPreferences_ReadOutside("org.quor.test", "Key"), kCFBooleanFalse);
  // A null value removes the key from the store at the next synchronising.
  CFPreferencesSetAppValue(key, nullptr, app);
  CFPreferencesAppSynchronize(app);
  EXPECT_EQ(CFPreferences_ReadOutside("org.quor.test", "Key"), nullptr);
  EXPECT_EQ(CFPreferences_LiveObjects(), live);
}

}  // namespace
