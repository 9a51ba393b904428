// Encoding of read and write requests: the frame bytes, the shape of the expected reply, the
// record carried with the frame, and the records that can never be sent.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/request.h"
#include "support/printers.h"

namespace vantrel {
namespace {

using Encoder = std::optional<ComFrame> (*)(const VarInfo &);

// Every field set, and none to its default, so that a frame's copy of the record shows any
// field it lost.
VarInfo Record(int op, const char *area, int addr, int count, const QByteArray &data) {
  VarInfo r;
  r.kind = 7;
  r.varId = 4321;
  r.op = op;
  r.tagA = 11;
  r.tagB = 12;
  r.reserved1 = 13;
  r.area = QString::fromLatin1(area);
  r.addrText = QStringLiteral("%1%2").arg(QString::fromLatin1(area)).arg(addr);
  r.reserved2 = 14;
  r.addr = addr;
  r.station = 9;
  r.count = count;
  r.reserved3 = 15;
  r.reserved4 = 16;
  r.data = data;
  return r;
}

// A read block (it carries data too, to show the frame keeps it).
VarInfo Block(const char *area, int addr, int count) {
  return Record(0, area, addr, count, Bytes({0xA5, 0x5A}));
}

VarInfo Write(const char *area, int addr, int count, const QByteArray &data) {
  return Record(1, area, addr, count, data);
}

// STX, command and 'M', the address, the body, the BCC, ETX.
QByteArray Frame(const char *command, const char *address, const char *body, const char *bcc) {
  return QByteArray(1, '\x02') + command + address + body + bcc + QByteArray(1, '\x03');
}

void ExpectSameRecord(const VarInfo &actual, const VarInfo &expected) {
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.varId, expected.varId);
  EXPECT_EQ(actual.op, expected.op);
  EXPECT_EQ(actual.tagA, expected.tagA);
  EXPECT_EQ(actual.tagB, expected.tagB);
  EXPECT_EQ(actual.reserved1, expected.reserved1);
  EXPECT_EQ(actual.area, expected.area);
  EXPECT_EQ(actual.addrText, expected.addrText);
  EXPECT_EQ(actual.reserved2, expected.reserved2);
  EXPECT_EQ(actual.addr, expected.addr);
  EXPECT_EQ(actual.station, expected.station);
  EXPECT_EQ(actual.count, expected.count);
  EXPECT_EQ(actual.reserved3, expected.reserved3);
  EXPECT_EQ(actual.reserved4, expected.reserved4);
  EXPECT_EQ(actual.data, expected.data);
}

struct RequestCase {
  const char *name;
  Encoder encode;
  VarInfo input;
  QByteArray request;
  int replyLen;
  int dataPos;
  int dataLen;
  friend void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }
};

RequestCase Read(const char *name, VarInfo block, QByteArray request, int replyLen, int dataLen) {
  return {name, BuildReadRequest, std::move(block), std::move(request), replyLen, 2, dataLen};
}

// Every write is acknowledged by a reply of 5 bytes without data.
RequestCase Written(const char *name, VarInfo record, QByteArray request) {
  return {name, BuildWriteRequest, std::move(record), std::move(request), 5, 0, 0};
}

class EncodeTest : public testing::TestWithParam<RequestCase> {};

TEST_P(EncodeTest, FrameReplyShapeAndRecord) {
  const RequestCase &c = GetParam();
  const std::optional<ComFrame> frame = c.encode(c.input);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->request, c.request);
  EXPECT_EQ(frame->requestLen, c.request.size());
  EXPECT_EQ(frame->replyLen, c.replyLen);
  EXPECT_EQ(frame->dataPos, c.dataPos);
  EXPECT_EQ(frame->dataLen, c.dataLen);
  ExpectSameRecord(frame->var, c.input);
}

// Reads: address low byte first, byte count N high byte first. The reply carries 2N data
// characters from offset 2, after ACK and one byte, and ends with the BCC and EOT.
INSTANTIATE_TEST_SUITE_P(
    Reads, EncodeTest,
    testing::Values(
        Read("DWord0", Block("D", 0, 1), Frame("rM", "0000", "0002", "41"), 9, 4),
        Read("DWord100TenWords", Block("D", 100, 10), Frame("rM", "C800", "0014", "5F"), 45, 40),
        Read("TVWord5", Block("TV", 5, 2), Frame("rM", "0A50", "0004", "59"), 13, 8),
        Read("CVLastWord", Block("CV", 255, 1), Frame("rM", "FE53", "0002", "74"), 9, 4),
        // Bit areas are read as words: word w at base + 2w.
        Read("PWord3", Block("P", 3, 2), Frame("rM", "065C", "0004", "61"), 13, 8),
        Read("MWord7", Block("M", 7, 1), Frame("rM", "0E5D", "0002", "6F"), 9, 4),
        Read("KWord0", Block("K", 0, 3), Frame("rM", "0060", "0006", "4B"), 17, 12),
        Read("LLastWord", Block("L", 255, 1), Frame("rM", "FE60", "0002", "72"), 9, 4),
        Read("FWord16", Block("F", 16, 2), Frame("rM", "2063", "0004", "4E"), 13, 8),
        // Contacts: byte addr / 8 at base + byte, and count is already a number of bytes.
        Read("TContact8OneByte", Block("T", 8, 1), Frame("rM", "0161", "0001", "48"), 7, 2),
        Read("TLastByteFourBytes", Block("T", 248, 4), Frame("rM", "1F61", "0004", "61"), 13, 8),
        Read("CContact0FourBytes", Block("C", 0, 4), Frame("rM", "0062", "0004", "4B"), 13, 8),
        // The largest byte counts the 16-bit field holds.
        Read("DLargestWordCount", Block("D", 0, 32767), Frame("rM", "0000", "FFFE", "96"), 131073,
             131068),
        Read("TLargestByteCount", Block("T", 0, 65535), Frame("rM", "0061", "FFFF", "9E"), 131075,
             131070),
        // Byte addresses beyond 16 bits go out as their low 16 bits: 80000 is 0x13880.
        Read("DAddressPast16Bits", Block("D", 40000, 1), Frame("rM", "8038", "0002", "54"), 9, 4),
        Read("DLargestAddr", Block("D", INT_MAX, 1), Frame("rM", "FEFF", "0002", "98"), 9, 4)),
    [](const auto &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Writes, EncodeTest,
    testing::Values(
        // Word writes: byte count 2n, then the record's bytes in order.
        Written("DWord0", Write("D", 0, 1, Bytes({0x34, 0x12})),
                Frame("wM", "0000", "00023412", "10")),
        Written("DWord10TwoWords", Write("D", 10, 2, Bytes({0x01, 0x00, 0xFF, 0x7F})),
                Frame("wM", "1400", "00040100FF7F", "17")),
        Written("TVWord2", Write("TV", 2, 1, Bytes({0x10, 0x27})),
                Frame("wM", "0450", "00021027", "19")),
        Written("CVLastWord", Write("CV", 255, 1, Bytes({0xFF, 0xFF})),
                Frame("wM", "FE53", "0002FFFF", "91")),
        Written("ExtraDataByteNotSent", Write("D", 7, 1, Bytes({0xCD, 0xAB, 0x99})),
                Frame("wM", "0E00", "0002CDAB", "65")),
        Written("NoWords", Write("D", 5, 0, QByteArray()), Frame("wM", "0A00", "0000", "55")),
        Written("DLastWord", Write("D", 9999, 1, Bytes({0x01, 0x02})),
                Frame("wM", "1E4E", "00020102", "38")),
        // Bit writes: the word holding bit n, "00", and a mask low byte first: the bit for 'o',
        // its complement for 'n'.
        Written("PBit19On", Write("P", 19, 1, Bytes({1})), Frame("oM", "025C", "000800", "BE")),
        Written("PBit19Off", Write("P", 19, 1, Bytes({0})), Frame("nM", "025C", "00F7FF", "FE")),
        Written("ValueOtherThanOneClears", Write("P", 19, 1, Bytes({0xFF})),
                Frame("nM", "025C", "00F7FF", "FE")),
        Written("CountIsNotRead", Write("P", 19, 5, Bytes({1, 1, 1, 1, 1})),
                Frame("oM", "025C", "000800", "BE")),
        Written("MBit31On", Write("M", 31, 1, Bytes({1})), Frame("oM", "025D", "000080", "BF")),
        Written("KBit16On", Write("K", 16, 1, Bytes({1})), Frame("oM", "0260", "000100", "A5")),
        Written("LBit0Off", Write("L", 0, 1, Bytes({0})), Frame("nM", "005F", "00FEFF", "0D")),
        Written("FLastBitOn", Write("F", 4095, 1, Bytes({1})), Frame("oM", "FE64", "000080", "D9")),
        // Contacts are written through the 16-bit word that holds them.
        Written("TContact5On", Write("T", 5, 1, Bytes({1})), Frame("oM", "0061", "002000", "A5")),
        Written("TContact5Value2", Write("T", 5, 1, Bytes({2})),
                Frame("nM", "0061", "00DFFF", "F8")),
        Written("CContact200Off", Write("C", 200, 1, Bytes({0})),
                Frame("nM", "1862", "00FFFE", "03"))),
    [](const auto &p) { return std::string(p.param.name); });

struct RefusalCase {
  const char *name;
  Encoder encode;
  VarInfo input;
  friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NothingToSend) {
  const RefusalCase &c = GetParam();
  EXPECT_FALSE(c.encode(c.input).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, RefusalTest,
    testing::Values(RefusalCase{"UnknownArea", BuildReadRequest, Block("X", 0, 1)},
                    RefusalCase{"LowerCaseArea", BuildReadRequest, Block("tv", 0, 1)},
                    RefusalCase{"EmptyArea", BuildReadRequest, Block("", 0, 1)},
                    RefusalCase{"TrailingSpace", BuildReadRequest, Block("D ", 0, 1)},
                    RefusalCase{"NegativeWordAddr", BuildReadRequest, Block("D", -1, 1)},
                    RefusalCase{"NegativeContactAddr", BuildReadRequest, Block("T", -8, 1)},
                    RefusalCase{"NegativeCount", BuildReadRequest, Block("D", 0, -1)},
                    RefusalCase{"WordBytesPast16Bits", BuildReadRequest, Block("D", 0, 32768)},
                    RefusalCase{"ContactBytesPast16Bits", BuildReadRequest, Block("T", 0, 65536)},
                    RefusalCase{"LargestWordCount", BuildReadRequest, Block("D", 0, INT_MAX)}),
    [](const auto &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Writes, RefusalTest,
    testing::Values(
        RefusalCase{"UnknownArea", BuildWriteRequest, Write("X", 0, 1, Bytes({1, 0}))},
        RefusalCase{"LowerCaseArea", BuildWriteRequest, Write("tv", 0, 1, Bytes({1, 0}))},
        RefusalCase{"EmptyArea", BuildWriteRequest, Write("", 0, 1, Bytes({1, 0}))},
        RefusalCase{"TrailingSpace", BuildWriteRequest, Write("D ", 0, 1, Bytes({1, 0}))},
        RefusalCase{"NegativeWordAddr", BuildWriteRequest, Write("D", -1, 1, Bytes({1, 0}))},
        RefusalCase{"NegativeBitAddr", BuildWriteRequest, Write("P", -1, 1, Bytes({1}))},
        RefusalCase{"NegativeContactAddr", BuildWriteRequest, Write("T", -1, 1, Bytes({1}))},
        RefusalCase{"NegativeWordCount", BuildWriteRequest, Write("D", 0, -1, Bytes({1, 0}))},
        RefusalCase{"DataShortOfTheWords", BuildWriteRequest,
                    Write("D", 0, 2, Bytes({0x01, 0x00, 0xFF}))},
        RefusalCase{"BitWithoutData", BuildWriteRequest, Write("P", 19, 1, QByteArray())},
        RefusalCase{"WordBytesPast16Bits", BuildWriteRequest,
                    Write("D", 0, 32768, QByteArray(65536, '\x01'))},
        RefusalCase{"LargestWordCount", BuildWriteRequest, Write("D", 0, INT_MAX, Bytes({1, 0}))},
        // Past an area's end lies another area's memory in the controller.
        RefusalCase{"WordsPastTheArea", BuildWriteRequest,
                    Write("D", 9999, 2, Bytes({1, 0, 2, 0}))},
        RefusalCase{"WordAddressPast16Bits", BuildWriteRequest,
                    Write("D", 40000, 1, Bytes({1, 2}))},
        RefusalCase{"BitPastTheArea", BuildWriteRequest, Write("M", 4096, 1, Bytes({1}))},
        RefusalCase{"LargestBit", BuildWriteRequest, Write("M", INT_MAX, 1, Bytes({1}))},
        RefusalCase{"ContactPastTheArea", BuildWriteRequest, Write("T", 256, 1, Bytes({1}))}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel
