// Characters and limits of the controller's frame protocol, named once.
#ifndef VANTREL_PROTOCOL_CONSTANTS_H
#define VANTREL_PROTOCOL_CONSTANTS_H

namespace vantrel {

// Framing: a request runs STX .. ETX, a reply ACK .. EOT.
inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kAck = 0x06;
inline constexpr char kEot = 0x04;

// Command characters at offset 1 of a request; offset 2 is always 'M'.
inline constexpr char kCmdRead = 'r';    // read a run of 16-bit words
inline constexpr char kCmdWrite = 'w';   // write a run of 16-bit words
inline constexpr char kCmdBitOn = 'o';   // set one bit
inline constexpr char kCmdBitOff = 'n';  // clear one bit
inline constexpr char kCmdMemory = 'M';

// Request layout: STX, command, 'M', 4 address characters, body, 2 BCC characters, ETX.
inline constexpr int kRequestHeaderLen = 7;   // STX, command, 'M', address
inline constexpr int kRequestTrailerLen = 3;  // BCC, ETX
inline constexpr int kReadRequestLen = 14;    // header + 4-character byte count + trailer
inline constexpr int kBitRequestLen = 16;     // header + "00" + 4-character mask + trailer
inline constexpr int kWordWriteBaseLen = 14;  // header + byte count + trailer; + 4 per word

// Reply layout: ACK, one uninterpreted byte, data characters, 2 BCC characters, EOT. A write
// is acknowledged by the 5 bytes without data; a read of N bytes carries 2N data characters.
inline constexpr int kReplyOverhead = 5;
inline constexpr int kReplyDataPos = 2;

// The largest byte count the 16-bit field of "r" and "w" requests carries.
inline constexpr int kMaxByteCount = 0xFFFF;

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_CONSTANTS_H
