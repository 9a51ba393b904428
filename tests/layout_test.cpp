// The records shared with the host: their fields' order and widths are the contract.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "vantrel.h"

namespace {

// Every QString and QByteArray field below is counted as one P, and this assertion is what makes
// that sound. Under Qt 6, where these classes hold three pointers, the build stops here instead of
// the offsets failing one by one at run time.
static_assert(sizeof(QString) == sizeof(void *) && sizeof(QByteArray) == sizeof(void *),
              "Qt's strings and byte arrays are one pointer each");
// The language guarantees offsetof only for standard-layout types, so a virtual function or fields
// of mixed access in one of these records stops the build before any offset is measured.
static_assert(std::is_standard_layout_v<ComInfo> && std::is_standard_layout_v<VarInfo> &&
              std::is_standard_layout_v<ComFrame> && std::is_standard_layout_v<VarConfig>);

// Offsets are written in terms of the pointer size, so the same expectations hold for 32-bit and
// 64-bit builds.
constexpr std::size_t P = sizeof(void *);

TEST(Layout, ComInfoIsNineteenInt32sInOrder) {
  // 76 bytes in all: callbackTag starts at 72 and ends the record, so a field added after it
  // changes the size even though no offset moves.
  EXPECT_EQ(sizeof(ComInfo), 19 * 4u);
  EXPECT_EQ(offsetof(ComInfo, blockSize), 4 * 4u);
  EXPECT_EQ(offsetof(ComInfo, defaultStation), 6 * 4u);
  EXPECT_EQ(offsetof(ComInfo, maxRetries), 7 * 4u);
  EXPECT_EQ(offsetof(ComInfo, retryCount), 8 * 4u);
  EXPECT_EQ(offsetof(ComInfo, multiStation), 9 * 4u);
  EXPECT_EQ(offsetof(ComInfo, unused11), 10 * 4u);
  EXPECT_EQ(offsetof(ComInfo, framesPerVar), 11 * 4u);
  EXPECT_EQ(offsetof(ComInfo, framesDone), 12 * 4u);
  EXPECT_EQ(offsetof(ComInfo, unused14), 13 * 4u);
  EXPECT_EQ(offsetof(ComInfo, varTagA), 14 * 4u);
  EXPECT_EQ(offsetof(ComInfo, varTagB), 15 * 4u);
  EXPECT_EQ(offsetof(ComInfo, writeMode), 16 * 4u);
  EXPECT_EQ(offsetof(ComInfo, scanComplete), 17 * 4u);
  EXPECT_EQ(offsetof(ComInfo, callbackTag), 18 * 4u);
}

TEST(Layout, VarInfoFifteenFields) {
  EXPECT_EQ(offsetof(VarInfo, kind), 0u);
  EXPECT_EQ(offsetof(VarInfo, varId), 4u);
  EXPECT_EQ(offsetof(VarInfo, op), 8u);
  EXPECT_EQ(offsetof(VarInfo, tagA), 12u);
  EXPECT_EQ(offsetof(VarInfo, tagB), 16u);
  EXPECT_EQ(offsetof(VarInfo, reserved1), 20u);
  // Six four-byte fields fill 24 bytes, a multiple of eight, so the first pointer-sized field
  // needs no padding with either pointer size.
  EXPECT_EQ(offsetof(VarInfo, area), 24u);
  EXPECT_EQ(offsetof(VarInfo, addrText), 24u + P);
  EXPECT_EQ(offsetof(VarInfo, reserved2), 24u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, addr), 28u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, station), 32u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, count), 36u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, reserved3), 40u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, reserved4), 44u + 2 * P);
  EXPECT_EQ(offsetof(VarInfo, data), 48u + 2 * P);
  // With 8-byte pointers data starts at 64 and the record ends at 72; with 4-byte pointers these
  // are 56 and 60. Neither has tail padding.
  EXPECT_EQ(sizeof(VarInfo), 48u + 3 * P);
}

TEST(Layout, ComFrameNineFields) {
  EXPECT_EQ(offsetof(ComFrame, request), 0u);
  EXPECT_EQ(offsetof(ComFrame, requestLen), P);
  EXPECT_EQ(offsetof(ComFrame, replyLen), P + 4);
  EXPECT_EQ(offsetof(ComFrame, dataPos), P + 8);
  EXPECT_EQ(offsetof(ComFrame, dataLen), P + 12);
  EXPECT_EQ(offsetof(ComFrame, var), P + 16);
  // The VarInfo is embedded by value, so a change of its size moves the fields from here on. With
  // 8-byte pointers it starts at 24 and takes 72 bytes, which puts this field at 96.
  EXPECT_EQ(offsetof(ComFrame, frameReserved1), P + 16 + sizeof(VarInfo));
  EXPECT_EQ(offsetof(ComFrame, frameReserved2), P + 20 + sizeof(VarInfo));
  EXPECT_EQ(offsetof(ComFrame, frameReserved3), P + 24 + sizeof(VarInfo));
}

TEST(Layout, VarConfigEightFields) {
  EXPECT_EQ(offsetof(VarConfig, unused1), 0u);
  EXPECT_EQ(offsetof(VarConfig, unused2), P);
  EXPECT_EQ(offsetof(VarConfig, unused3), 2 * P);  // after four bytes, aligned
  EXPECT_EQ(offsetof(VarConfig, addrText), 3 * P);
  EXPECT_EQ(offsetof(VarConfig, area), 4 * P);
  EXPECT_EQ(offsetof(VarConfig, count), 5 * P);
  EXPECT_EQ(offsetof(VarConfig, unused7), 5 * P + 4);
  EXPECT_EQ(offsetof(VarConfig, addr), 5 * P + 8);
}

TEST(Layout, DriverCallbackTakesFourInts) {
  // The comparison is of the exact type, so a changed return type or parameter fails. The extra
  // parentheses keep the macro from splitting its argument at the commas.
  EXPECT_TRUE((std::is_same_v<DriverCallback, void (*)(int, int, int, int)>));
}

}  // namespace
