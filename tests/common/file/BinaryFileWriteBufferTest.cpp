#include <gtest/gtest.h>

#include <vector>

#include "file/BinaryFileWriteBuffer.h"

namespace {

std::vector<uint8_t> contents(const CBinaryFileWriteBuffer& b) {
    return std::vector<uint8_t>(b.GetBufferPtr(), b.GetBufferPtr() + b.GetBufFilledSize());
}

TEST(BinaryFileWriteBuffer, OverwritesAndGrows) {
    CBinaryFileWriteBuffer b;
    const std::vector<uint8_t> twenty(20, 0xAB);
    EXPECT_EQ(b.Write(twenty.data(), 20), 20u);
    b.Seek(0);
    EXPECT_EQ(b.Write("\x01\x02\x03\x04", 4), 4u);
    EXPECT_EQ(b.GetBufFilledSize(), 20u);  // overwriting keeps the size
    EXPECT_EQ(b.GetBufferPtr()[3], 4);
    EXPECT_EQ(b.GetBufferPtr()[4], 0xAB);
    b.Seek(10);
    const std::vector<uint8_t> thirty(30, 0x11);
    b.Write(thirty.data(), 30);
    EXPECT_EQ(b.GetBufFilledSize(), 40u);  // 30 bytes at 10 grow it to 40
    EXPECT_EQ(b.Tell(), 40u);
    EXPECT_EQ(b.Write(thirty.data(), 0), 0u);  // writing nothing changes nothing
    EXPECT_EQ(b.GetBufFilledSize(), 40u);
    b.Seek(1000);  // past the end lands on the end
    EXPECT_EQ(b.Tell(), 40u);
    b.Seek(0);
    EXPECT_EQ(b.MoveToEnd(), 40u);
    b.Clear();
    EXPECT_EQ(b.GetBufFilledSize(), 0u);
    EXPECT_EQ(b.Tell(), 0u);
}

TEST(BinaryFileWriteBuffer, IntegerFieldsAndGapsAreZeroFilled) {
    CBinaryFileWriteBuffer b;
    b.WriteData(0x11223344, 4);  // little-endian
    b.WriteDataBigEndian(0x5566, 2);
    b.WriteDataLittleEndian(0x77, 1);
    EXPECT_EQ(contents(b), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x77}));
    // A size field patched later: seek back, write, return to the end.
    b.Seek(0);
    b.WriteDataBigEndian(0xCAFEBABE, 4);
    b.MoveToEnd();
    b.WriteDataLittleEndian(1, 2);
    EXPECT_EQ(contents(b), (std::vector<uint8_t>{0xCA, 0xFE, 0xBA, 0xBE, 0x55, 0x66, 0x77, 0x01, 0x00}));
}

}  // namespace
