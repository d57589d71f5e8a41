#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/key_string.h"
#include "support/module_heap.h"

namespace qor {
namespace {

std::string Text(const CKeyString& key) { return {reinterpret_cast<const char*>(key.Bytes()), key.Length()}; }

TEST(KeyStringTest, HoldsTheBytesBeforeTheFirstZero) {
  struct Row {
    const char* what;
    const char* text;
    std::string expected;
  };
  const Row rows[] = {{"null", nullptr, ""},
                      {"empty", "", ""},
                      {"plain", "secret", "secret"},
                      {"zero inside", "abc\0def", "abc"},
                      {"high bytes", "\x80\xFF\xC3", "\x80\xFF\xC3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Assigning a value first shows that each Assign replaces the earlier bytes rather than adding
    // to them.
    CKeyString key;
    ASSERT_TRUE(key.Assign("previous value"));
    ASSERT_TRUE(key.Assign(row.text));
    EXPECT_EQ(Text(key), row.expected);
    ASSERT_NE(key.Bytes(), nullptr);
    EXPECT_EQ(key.Bytes()[key.Length()], 0) << "always terminated, the empty key too";
  }
}

TEST(KeyStringTest, IsIndependentOfTheHostsBytes) {
  char text[] = "original";
  CKeyString key;
  ASSERT_TRUE(key.Assign(text));
  // Overwriting the host's array must not change the key, so Assign copies the bytes.
  std::memset(text, 'x', sizeof text - 1);
  EXPECT_EQ(Text(key), "original");
  CKeyString other;
  ASSERT_TRUE(other.Assign("other"));
  key.Swap(other);
  EXPECT_EQ(Text(key), "other");
  EXPECT_EQ(Text(other), "original");
}

TEST(KeyStringTest, FailedAssignmentKeepsTheOldKey) {
  CKeyString key;
  ASSERT_TRUE(key.Assign("kept"));
  // With a limit of 0 the next allocation fails, and -1 lifts the limit.
  FailAllocationsAfter(0);
  EXPECT_FALSE(key.Assign("lost"));
  // The empty key replaces "kept" even while every allocation fails.
  EXPECT_TRUE(key.Assign("")) << "the empty key needs no memory";
  FailAllocationsAfter(-1);
  EXPECT_EQ(Text(key), "");
  ASSERT_TRUE(key.Assign("kept"));
  FailAllocationsAfter(0);
  // This time the failing Assign must leave "kept" in place.
  EXPECT_FALSE(key.Assign("lost"));
  FailAllocationsAfter(-1);
  EXPECT_EQ(Text(key), "kept");
}

}  // namespace
}  // namespace qor
