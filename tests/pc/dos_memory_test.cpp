#include <gtest/gtest.h>

#include <vector>

#include "pc/dos/dos.h"
#include "pc/pc.h"

namespace pc {
namespace {

constexpr uint16_t kCopyBufferParagraphs = 0x0800;
constexpr uint16_t kPlaneParagraphs = 0x0960;
constexpr uint16_t kShrunkProgramParagraphs = 0x0400;

class DosMemoryTest : public ::testing::Test {
 protected:
  Dos& dos() { return pc_.dos(); }
  Pc pc_;
};

TEST_F(DosMemoryTest, TheFiveBuffersFitAfterTheProgramShrinks) {
  ASSERT_TRUE(dos().resize_block(Dos::kProgramSegment, kShrunkProgramParagraphs));
  const uint16_t sizes[] = {kCopyBufferParagraphs, kPlaneParagraphs, kPlaneParagraphs, kPlaneParagraphs,
                            kPlaneParagraphs};
  uint32_t previous_end = Dos::kProgramSegment + kShrunkProgramParagraphs;
  uint32_t total_bytes = 0;
  for (const uint16_t paragraphs : sizes) {
    const DosResult block = dos().allocate(paragraphs);
    ASSERT_FALSE(block.carry);
    EXPECT_GT(block.value, previous_end);  // each block lies above the last, past its header
    EXPECT_LE(block.value + paragraphs, Dos::kMemoryTop);
    previous_end = block.value + paragraphs;
    total_bytes += paragraphs * 16u;
  }
  EXPECT_EQ(total_bytes, 186368u);
}

TEST_F(DosMemoryTest, AllocationBeyondConventionalMemoryFails) {
  const DosResult too_big = dos().allocate(0xFFFF);
  EXPECT_TRUE(too_big.carry);
  EXPECT_EQ(too_big.value, kInsufficientMemory);
  // Fill memory block by block until DOS has nothing left.
  int blocks = 0;
  while (!dos().allocate(kPlaneParagraphs).carry) ++blocks;
  const uint32_t free_paragraphs = Dos::kMemoryTop - (Dos::kProgramSegment + Dos::kProgramParagraphs);
  EXPECT_EQ(blocks, static_cast<int>(free_paragraphs / (kPlaneParagraphs + 1u)));
  const DosResult last = dos().allocate(kPlaneParagraphs);
  EXPECT_TRUE(last.carry);
  EXPECT_EQ(last.value, kInsufficientMemory);
}

TEST_F(DosMemoryTest, ResizeFailsIntoAnotherBlockOrPastTheTop) {
  ASSERT_TRUE(dos().resize_block(Dos::kProgramSegment, kShrunkProgramParagraphs));
  const DosResult buffer = dos().allocate(kCopyBufferParagraphs);
  ASSERT_FALSE(buffer.carry);
  const auto up_to_buffer = static_cast<uint16_t>(buffer.value - 1 - Dos::kProgramSegment);
  EXPECT_FALSE(dos().resize_block(Dos::kProgramSegment, static_cast<uint16_t>(up_to_buffer + 1)));
  EXPECT_TRUE(dos().resize_block(Dos::kProgramSegment, up_to_buffer));
  EXPECT_FALSE(dos().resize_block(buffer.value, static_cast<uint16_t>(Dos::kMemoryTop - buffer.value + 1)));
  EXPECT_TRUE(dos().resize_block(buffer.value, static_cast<uint16_t>(Dos::kMemoryTop - buffer.value)));
  EXPECT_FALSE(dos().resize_block(0x5000, 0x10));  // no block starts there
}

TEST_F(DosMemoryTest, AllocationTakesTheFirstGapThatFits) {
  const DosResult high = dos().allocate(kCopyBufferParagraphs);
  ASSERT_FALSE(high.carry);
  ASSERT_TRUE(dos().resize_block(Dos::kProgramSegment, kShrunkProgramParagraphs));
  const DosResult low = dos().allocate(0x0100);
  ASSERT_FALSE(low.carry);
  EXPECT_EQ(low.value, Dos::kProgramSegment + kShrunkProgramParagraphs + 1);
  const DosResult too_big_for_gap = dos().allocate(Dos::kProgramParagraphs);
  ASSERT_FALSE(too_big_for_gap.carry);
  EXPECT_GT(too_big_for_gap.value, high.value);
}

TEST_F(DosMemoryTest, VectorsLiveInTheTableAtAddressZero) {
  const FarPointer handler{0x1234, 0x5678};
  dos().set_vector(5, handler);
  EXPECT_EQ(pc_.read16(0, 0x14), 0x5678);  // offset first
  EXPECT_EQ(pc_.read16(0, 0x16), 0x1234);
  EXPECT_EQ(dos().get_vector(5), handler);
  pc_.write16(0, 0x14, 0xFF54);
  pc_.write16(0, 0x16, 0xF000);
  EXPECT_EQ(dos().get_vector(5), (FarPointer{0xF000, 0xFF54}));
}

TEST_F(DosMemoryTest, ResetGivesTheProgramItsBlockBack) {
  ASSERT_FALSE(dos().allocate(kCopyBufferParagraphs).carry);
  dos().reset();
  const DosResult first = dos().allocate(kCopyBufferParagraphs);
  ASSERT_FALSE(first.carry);
  EXPECT_EQ(first.value, Dos::kProgramSegment + Dos::kProgramParagraphs + 1);
}

}  // namespace
}  // namespace pc
