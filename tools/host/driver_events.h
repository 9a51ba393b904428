// What the driver's callback reports, kept for the run it belongs to. The callback runs inside
// DataCom with the driver's list lock held: it records the event and returns, and calls nothing
// of the driver. Runs tell their events apart by ComInfo callbackTag.
#ifndef VANTREL_HOST_DRIVER_EVENTS_H
#define VANTREL_HOST_DRIVER_EVENTS_H

#include <vector>

namespace vantrel::host {

struct DriverEvent {
  int tag;
  int kind;
  int varId;
  int status;
};

// The function to register with RegistCallBackFuncIntf.
void RecordDriverEvent(int tag, int kind, int varId, int status);
// Takes the events recorded for one tag, in order.
std::vector<DriverEvent> TakeDriverEvents(int tag);
// A tag no other run in this process uses.
int NewEventTag();

}  // namespace vantrel::host

#endif  // VANTREL_HOST_DRIVER_EVENTS_H
