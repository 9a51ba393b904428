// Vantrel: the driver's interface with its host.
//
// The host HMI runtime loads libvantrel.so, hands it a ComInfo record once, and then drives the
// controller's frame protocol through the entry points below. The records here are shared with
// the host in memory: the order and width of their fields are the contract and must not change.
// QString and QByteArray members are one pointer each (Qt keeps the layout of its version 4).
#ifndef VANTREL_H
#define VANTREL_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtCore/QtGlobal>

#include <type_traits>

#if defined(VANTREL_BUILDING_DRIVER)
#define VANTREL_EXPORT __attribute__((visibility("default")))
#else
#define VANTREL_EXPORT
#endif

// The host's settings-and-counters record. The driver keeps a pointer to it, reads the settings
// and writes the counters in place; the host's record may continue beyond these nineteen fields.
// Slots named unusedN are the host's (N is the field's position); the driver only keeps their
// places, and zeroes unused11 and unused14 in SetComInfo.
struct ComInfo {
  qint32 unused1;
  qint32 unused2;
  qint32 unused3;
  qint32 unused4;
  qint32 blockSize;  // units per request block: read block limits, write splitting
  qint32 unused6;
  qint32 defaultStation;  // station of the blocks the driver builds (and of all, single-station)
  qint32 maxRetries;      // failed exchanges tolerated before a request is abandoned
  qint32 retryCount;      // failed exchanges counted by DataCom
  qint32 multiStation;    // 0: one controller; otherwise a register image per station
  qint32 unused11;        // zeroed by SetComInfo
  qint32 framesPerVar;    // frames making up the request being served (always 1)
  qint32 framesDone;      // frames of that request answered so far
  qint32 unused14;        // zeroed by SetComInfo
  qint32 varTagA;         // copied into tagA of every VarInfo the driver builds
  qint32 varTagB;         // copied into tagB of every VarInfo the driver builds
  qint32 writeMode;       // 2: host writes are sent to the controller; else image only
  qint32 scanComplete;    // 1 after a full turn of good replies, or when nothing is to be sent
  qint32 callbackTag;     // first argument of every DriverCallback call
};

// One register block to read or write.
//
// Units of addr and count: from the host, a contact number for T and C, word x 16 + bit for P, M,
// K, L and F, a word number for D, TV and CV. In read blocks the driver keeps, T and C hold a
// contact number that is a multiple of 8 and a count of contact bytes, and P, M, K, L and F hold
// a word number and a count of words. Write records keep the host's form.
struct VarInfo {
  qint32 kind = 0;   // the host's kind of request: 0..11 is added to failure ResultCodes
  qint32 varId = 0;  // the host's identifier, reported to DriverCallback
  qint32 op = 0;     // 0 read, 1 write
  qint32 tagA = 0;   // ComInfo varTagA; carried, not interpreted
  qint32 tagB = 0;   // ComInfo varTagB; carried, not interpreted
  qint32 reserved1 = 0;
  QString area;      // "P", "M", "K", "L", "F", "T", "C", "D", "TV" or "CV", case-sensitive
  QString addrText;  // carried with the variable, not interpreted
  qint32 reserved2 = 0;
  qint32 addr = 0;
  qint32 station = 0;
  qint32 count = 0;
  qint32 reserved3 = 0;
  qint32 reserved4 = 0;
  QByteArray data;  // values to write: a byte per bit (1 = on), or two per word, low byte first
};

// One encoded request and what is needed to check and decode its reply. The driver owns the
// frames it hands out.
struct ComFrame {
  QByteArray request;  // the bytes to send
  qint32 requestLen = 0;
  qint32 replyLen = 0;  // expected reply length; -1 accepts any length
  qint32 dataPos = 0;   // index of the first data character in the reply
  qint32 dataLen = 0;   // number of data characters in the reply
  VarInfo var;          // copy of the block this frame serves
  qint32 frameReserved1 = 0;
  qint32 frameReserved2 = 0;
  qint32 frameReserved3 = 0;
};

// One of the host's configured read variables (ReCreatReadVarList). Fields named unusedN are the
// host's own; the driver reads only addrText, area, count and addr.
struct VarConfig {
  QString unused1;
  quint8 unused2[4] = {0, 0, 0, 0};
  QString unused3;
  QString addrText;
  QString area;
  qint32 count = 0;  // contacts (T, C), bits (P, M, K, L, F) or words (D, TV, CV)
  qint32 unused7 = 0;
  qint32 addr = 0;  // start address in the host's form
};

// The contract's numbers. Constants, not exports: they cost the library nothing.
namespace vantrel {

// VarInfo op.
inline constexpr int kOpRead = 0;
inline constexpr int kOpWrite = 1;

// ComInfo writeMode that sends host writes to the controller; any other value writes the
// register image only.
inline constexpr int kWriteModeSend = 2;

// The write and one-shot read queues hold at most this many entries; more are dropped without
// notice (the list entry points then return this size).
inline constexpr int kMaxQueueEntries = 1024;

// DriverCallback statuses.
inline constexpr int kStatusDone = 1;       // the request ended with a good reply
inline constexpr int kStatusAbandoned = 2;  // given up after its retries, or never sendable

// DataCom's ResultCodes. An abandoned request gives its outcome's base plus its kind, when the
// kind lies in 0 .. kMaxKindInResult; any other kind adds nothing (a kind 5 request that never
// got an answer gives 46, a kind 12 one 41).
inline constexpr int kResultGood = 1;
inline constexpr int kResultRetry = 0;         // the same request is to be sent again
inline constexpr int kResultNoRequest = -1;    // no request was outstanding
inline constexpr int kResultBadReply = 11;     // the last reply was not a valid frame for it
inline constexpr int kResultNoReply = 41;      // the last attempt brought nothing
inline constexpr int kResultWrongLength = 71;  // the last reply had the wrong length
inline constexpr int kMaxKindInResult = 11;

constexpr bool KindInResult(int kind) {
  return kind >= 0 && kind <= kMaxKindInResult;
}
constexpr int AbandonedResult(int base, int kind) {
  return KindInResult(kind) ? base + kind : base;
}
// The base of an abandoned request's ResultCode (kResultBadReply, kResultNoReply or
// kResultWrongLength), given the request's kind; 0 for a code that is no such result.
constexpr int AbandonedBase(int result, int kind) {
  const int base = KindInResult(kind) ? result - kind : result;
  return base == kResultBadReply || base == kResultNoReply || base == kResultWrongLength ? base : 0;
}

}  // namespace vantrel

// Called when a queued write or one-shot read leaves its queue: (callbackTag, kind, varId,
// status), status 1 after a good reply and 2 when the request was abandoned. It runs on the
// communication thread, inside DataCom (or inside ComCommunication, for a request that can never
// be sent), while the driver holds its list lock: record the event and return, and call no entry
// point of the driver from it.
typedef void (*DriverCallback)(int callbackTag, int kind, int varId, int status);

// The entry points, a line each; docs/api.md is their reference.
// They are exported under their plain names, though some take and return Qt types: a host of
// this driver is a C++ program built against the same QtCore.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {

// Setup: the host's ComInfo record (kept, in place, while the library is loaded; null clears
// it), three stored values, and the notification function with its context.
VANTREL_EXPORT void SetComInfo(ComInfo *info);
VANTREL_EXPORT void FlashLocalRegister(int a, int b, int c);
VANTREL_EXPORT void RegistCallBackFuncIntf(DriverCallback callback, int context);

// Polling, on one communication thread, strictly alternating: the request to send (owned by the
// driver, valid until the next DataCom; null: nothing to send now), then the bytes that came
// back (empty after a timeout), judged into a ResultCode.
VANTREL_EXPORT ComFrame *ComCommunication();
VANTREL_EXPORT int DataCom(QByteArray *reply);

// Variable lists, from any thread; each returns its list's size. The cyclic list rebuilt from
// the host's variables, or one ready-made block appended; a one-shot read in the host's units
// (converted in place; 0 for a negative address); a write record.
VANTREL_EXPORT int ReCreatReadVarList(QList<VarConfig> *vars);
VANTREL_EXPORT int AddListReadVar(VarInfo *var);
VANTREL_EXPORT int AddListOnceReadVar(VarInfo *var);
VANTREL_EXPORT int AddListWriteVar(VarInfo *var);

// The register image, from any thread: count values out of the image (returns 1), or count
// values written (queued for the controller with writeMode kWriteModeSend, else image only).
VANTREL_EXPORT int GetRegisterData(const QString &area, int address, int station,
                                   QByteArray &values, int count);
VANTREL_EXPORT int SetRegisterData(const QString &area, int address, int station,
                                   const QByteArray &values, int count);

// The configuration editor, stateless and usable before SetComInfo: an address text's integer
// (-1 when it is no number; a signed text gives its negative value), the message for an address
// (empty when acceptable), and the addresses of copies of a variable.
VANTREL_EXPORT int AddrStringToInt(const QString &area, const QString &text);
VANTREL_EXPORT QString CheckAddrCorrect(const QString &area, const QString &text, int *value,
                                        int extra, int language, int addressType);
VANTREL_EXPORT QString AddrMutilCopy(const QString &area, int start, int copies, int step,
                                     QList<QString> &texts, QVector<int> &values, int language);

}  // extern "C"
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The entry points' types, one per entry point, for a host that loads the driver by name rather
// than linking it:
//   auto dataCom = reinterpret_cast<DataComFn>(library.resolve("DataCom"));
typedef void (*SetComInfoFn)(ComInfo *info);
typedef void (*FlashLocalRegisterFn)(int a, int b, int c);
typedef void (*RegistCallBackFuncIntfFn)(DriverCallback callback, int context);
typedef ComFrame *(*ComCommunicationFn)();
typedef int (*DataComFn)(QByteArray *reply);
typedef int (*ReCreatReadVarListFn)(QList<VarConfig> *vars);
typedef int (*AddListReadVarFn)(VarInfo *var);
typedef int (*AddListOnceReadVarFn)(VarInfo *var);
typedef int (*AddListWriteVarFn)(VarInfo *var);
typedef int (*GetRegisterDataFn)(const QString &area, int address, int station, QByteArray &values,
                                 int count);
typedef int (*SetRegisterDataFn)(const QString &area, int address, int station,
                                 const QByteArray &values, int count);
typedef int (*AddrStringToIntFn)(const QString &area, const QString &text);
typedef QString (*CheckAddrCorrectFn)(const QString &area, const QString &text, int *value,
                                      int extra, int language, int addressType);
typedef QString (*AddrMutilCopyFn)(const QString &area, int start, int copies, int step,
                                   QList<QString> &texts, QVector<int> &values, int language);

// Each type is its entry point's, so that a pointer resolved by name is called as declared.
static_assert(std::is_same_v<SetComInfoFn, decltype(&SetComInfo)>);
static_assert(std::is_same_v<FlashLocalRegisterFn, decltype(&FlashLocalRegister)>);
static_assert(std::is_same_v<RegistCallBackFuncIntfFn, decltype(&RegistCallBackFuncIntf)>);
static_assert(std::is_same_v<ComCommunicationFn, decltype(&ComCommunication)>);
static_assert(std::is_same_v<DataComFn, decltype(&DataCom)>);
static_assert(std::is_same_v<ReCreatReadVarListFn, decltype(&ReCreatReadVarList)>);
static_assert(std::is_same_v<AddListReadVarFn, decltype(&AddListReadVar)>);
static_assert(std::is_same_v<AddListOnceReadVarFn, decltype(&AddListOnceReadVar)>);
static_assert(std::is_same_v<AddListWriteVarFn, decltype(&AddListWriteVar)>);
static_assert(std::is_same_v<GetRegisterDataFn, decltype(&GetRegisterData)>);
static_assert(std::is_same_v<SetRegisterDataFn, decltype(&SetRegisterData)>);
static_assert(std::is_same_v<AddrStringToIntFn, decltype(&AddrStringToInt)>);
static_assert(std::is_same_v<CheckAddrCorrectFn, decltype(&CheckAddrCorrect)>);
static_assert(std::is_same_v<AddrMutilCopyFn, decltype(&AddrMutilCopy)>);

#endif  // VANTREL_H
