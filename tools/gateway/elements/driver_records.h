// What a Modbus request becomes in the driver, and what it is answered with: element runs as the
// host's variables, one-shot read records that the driver keeps as one request block each (so
// that each is reported on its own: a request split into blocks of one kind and varId is
// reported only once, as its last block ended), write records, and the runs' values out of the
// driver's image.
#ifndef VANTREL_GATEWAY_DRIVER_RECORDS_H
#define VANTREL_GATEWAY_DRIVER_RECORDS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <cstdint>
#include <vector>

#include "gateway/elements/element_run.h"
#include "host/driver_api.h"
#include "host/variable.h"

namespace vantrel::gateway {

// The run as a host variable of uint16 words, or bits.
host::Variable VariableOf(const Run &run);

// One-shot reads of the runs in the host's form (bit numbers, contact numbers, words), cut so
// that the driver turns each into a single request block of at most blockSize units. kind and
// varId are left to the caller. (With blockSize 1 a bit read that starts at a word's last bit
// still takes two blocks: the driver's conversion always counts one unit more than the bits
// need.)
std::vector<VarInfo> ReadRecords(const std::vector<Run> &runs, int blockSize, int station);

// The writes of values (words, or bits 0 or 1) to the runs, in order: a record per bit for the
// bit areas, blocks of blockSize words for the word areas, as the driver sends them. values
// holds the runs' counts together; kind and varId are left to the caller.
std::vector<VarInfo> WriteRecords(const std::vector<Run> &runs,
                                  const std::vector<std::uint16_t> &values, const ComInfo &info);

// The runs' values out of the image: words, or bits as 0 or 1. image is scratch room.
void ImageValues(const host::DriverApi &api, const std::vector<Run> &runs, int station,
                 QByteArray &image, std::vector<quint16> &out);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_DRIVER_RECORDS_H
