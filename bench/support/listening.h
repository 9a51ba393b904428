// Where a program listens, from the line it prints once it does: the programs take port 0 and
// say which port they got, so that runs never collide on a shared machine.
#ifndef VANTREL_BENCH_SUPPORT_LISTENING_H
#define VANTREL_BENCH_SUPPORT_LISTENING_H

#include <string>
#include <string_view>

namespace vantrel::bench {

// The port at the end of line, between prefix and suffix: "listening on tcp 127.0.0.1:PORT",
// "web console on http://127.0.0.1:PORT/". A failure naming who printed it otherwise.
int PortOf(const std::string &who, const std::string &line, std::string_view prefix,
           std::string_view suffix = {});

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_LISTENING_H
