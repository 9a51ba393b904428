// What of a line's Modbus tables its image can answer, as spans for the site's supervisor,
// which answers reads of them without asking the line's worker. Built on the line's thread
// after each scan: every mapped address whose element the poll list reads, with the values a
// read would get from the image and how the element's last read went. Elements not read yet,
// or with a write on its way (the driver's image then holds what is being written), are left
// out: reads of them go to the worker, as a one-line gateway sends them to the line.
//
//   const std::vector<ImageSpan> spans = ExportImage(map, coverage, [&](const Run &run, auto &out)
//   {
//     ImageValues(api, {run}, station, scratch, out);
//   });
#ifndef VANTREL_GATEWAY_SITE_IMAGE_EXPORT_H
#define VANTREL_GATEWAY_SITE_IMAGE_EXPORT_H

#include <functional>
#include <vector>

#include "gateway/elements/poll_coverage.h"
#include "gateway/modbus/modbus_map.h"
#include "gateway/site/image_span.h"

namespace vantrel::gateway {

// Appends the image's value of each element of run, one per element.
using ImageReader = std::function<void(const Run &run, std::vector<quint16> &out)>;

// A span holds at most this many addresses, so that its count fits the protocol's u16.
inline constexpr int kMostSpanValues = 0xFFFF;

// Every table's polled addresses, in table then address order; a whole table's image, to
// replace the supervisor's.
std::vector<ImageSpan> ExportImage(const ModbusMap &map, const PollCoverage &coverage,
                                   const ImageReader &read);

// The addresses of every table mapped to the elements of runs, as they stand now (NotRead
// for those no longer polled or still held): after a write, the supervisor's copy of them.
std::vector<ImageSpan> ExportRuns(const ModbusMap &map, const PollCoverage &coverage,
                                  const std::vector<Run> &runs, const ImageReader &read);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_IMAGE_EXPORT_H
