/*
 * Tests for base64_encode, which writes the padded standard base64 text of a byte buffer, followed
 * by a terminating zero, into a char buffer of a given capacity. When the text and the zero don't
 * both fit, it returns false and leaves the buffer untouched. The cases cover each remainder of
 * the input length divided by 3, and an input that contains a zero byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base64.h"

namespace brenvik {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

class Base64Encodes : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Encodes, AsRfc4648WithPaddingAndTerminator) {
  const Case& c = GetParam();
  char output[64];
  // Pre-filling the buffer with 'x' makes a missing terminator or a stray write show up.
  std::memset(output, 'x', sizeof output);
  // Passing data() and size() keeps the embedded zero byte part of the input.
  ASSERT_TRUE(base64_encode(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size(), output, sizeof output));
  EXPECT_EQ(std::string(output), c.expected);
  // The zero comes directly after the text.
  EXPECT_EQ(output[c.expected.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(Groups, Base64Encodes,
                         ::testing::Values(Case{"", ""}, Case{"M", "TQ=="}, Case{"Ma", "TWE="}, Case{"Man", "TWFu"},
                                           Case{"admin:vireo", "YWRtaW46dmlyZW8="},
                                           Case{std::string("\xff\xfe\x00", 3), "//4A"},
                                           Case{"foobar", "Zm9vYmFy"}));

TEST(Base64Capacity, RefusesWithoutWritingWhenTextAndTerminatorDoNotFit) {
  const std::uint8_t input[] = {'a', 'b', 'c', 'd'};  // needs 8 characters and a zero byte
  char output[16];
  std::memset(output, 'x', sizeof output);
  // Capacity 8 is one short of the text plus its zero.
  EXPECT_FALSE(base64_encode(input, sizeof input, output, 8));
  for (char c : output) EXPECT_EQ(c, 'x');
  // Capacity 9 fits exactly.
  EXPECT_TRUE(base64_encode(input, sizeof input, output, 9));
  EXPECT_STREQ(output, "YWJjZA==");
}

TEST(Base64Capacity, ZeroCapacityRefusesEvenEmptyInput) {
  char output[1] = {'x'};
  // With no room even for the terminator, empty input is refused too. A null pointer with length 0
  // is accepted as input.
  EXPECT_FALSE(base64_encode(nullptr, 0, output, 0));
  EXPECT_EQ(output[0], 'x');
  EXPECT_TRUE(base64_encode(nullptr, 0, output, 1));
  EXPECT_EQ(output[0], '\0');
}

}  // namespace
}  // namespace brenvik
