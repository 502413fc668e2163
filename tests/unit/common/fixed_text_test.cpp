/*
 * Checks that the fixed-size texts cut input to one byte short of capacity, keep a zero terminator
 * and a zeroed tail, and end at an embedded zero byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/fixed_text.h"

namespace brenvik {
namespace {

TEST(FixedText, CutsOverlongInputAndKeepsTerminatorInside) {
  // Forty digits become fifteen, with the terminator at index 15.
  AddressText address(std::string(40, '9'));
  EXPECT_EQ(address.size(), 15u);
  EXPECT_EQ(address.bytes()[15], '\0');

  NameText name(std::string(32, 'h'));
  EXPECT_EQ(name.view(), std::string(31, 'h'));
}

TEST(FixedText, BytesAfterTheTextStayZeroAfterShorterAssignment) {
  AddressText address("255.255.255.255");
  address = "1.2.3.4";
  AddressText fresh("1.2.3.4");
  EXPECT_TRUE(address == fresh);  // byte-for-byte, padding included
  for (std::size_t i = 7; i < address.capacity; ++i) EXPECT_EQ(address.bytes()[i], '\0');
}

TEST(FixedText, ZeroByteInInputEndsTheText) {
  NameText name(std::string("cam\0era", 7));
  EXPECT_EQ(name.view(), "cam");
  EXPECT_TRUE(name == NameText("cam"));
}

}  // namespace
}  // namespace brenvik
