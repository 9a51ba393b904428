// The Modbus clients' requests against the controller. On the server's thread each request is
// answered from the driver's image when every element it asks for is polled and was read well in
// its last read, refused with 0x0B when one of them failed, and otherwise taken as a job: a
// one-shot read or a write of its own (function 23 has both, the write first) for the
// communication thread to hand to the driver. Those go through the driver's queues, so every
// client's requests share the line with the poll list as the driver shares it; each is answered
// only once the controller has answered (or failed to: 0x0B when it did not respond, 0x04 when its
// reply was refused). Writes from MQTT and the console are jobs too, answered to a callback.
//
// Every record a job puts into the driver has a varId of its own: the driver reports a request
// split into records of one kind and varId once, with how its last record ended, and a client
// must never hear "done" for a write of which one part failed.
#ifndef VANTREL_GATEWAY_MODBUS_REQUESTS_H
#define VANTREL_GATEWAY_MODBUS_REQUESTS_H

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gateway/elements/poll_coverage.h"
#include "gateway/elements/published_tag.h"
#include "gateway/modbus/modbus_map.h"
#include "gateway/modbus/modbus_server.h"
#include "host/driver_api.h"
#include "host/local_clock.h"
#include "host/output.h"
#include "host/spin_wait.h"

namespace vantrel::gateway {

// What went on, for --stats and the console.
struct RequestCounts {
  std::uint64_t imageReads = 0;     // answered from the image: polled and read well
  std::uint64_t pollFailed = 0;     // refused with 0x0B: a polled element's last read failed
  std::uint64_t onDemandReads = 0;  // read from the controller for the request
  std::uint64_t readsFailed = 0;    // of those, failed (0x0B)
  std::uint64_t writes = 0;         // writes (and read/writes) sent to the controller
  std::uint64_t writesFailed = 0;   // of those, failed (0x0B or 0x04)
};

class ModbusRequests : public RequestHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // info: the record the driver was handed (block size, station), in place for as long as this
  // lives; eventTag: the run's callback events; trace: each request said on the error stream,
  // its time read on clock (the line's trace clock, on the output's thread); spin: how long a
  // wait for work looks for it before it sleeps (host::SpinWait).
  ModbusRequests(const host::DriverApi &api, const ModbusMap &map, PollCoverage &coverage,
                 const ComInfo &info, int eventTag, host::Output &output, bool trace,
                 host::LocalClock &clock, std::chrono::microseconds spin = {});
  ~ModbusRequests() override;

  // The map is now map and the poll list its poll (a reload): each request is resolved and
  // checked against the old map and coverage or the new, never part of each; those taken before
  // are answered as the map they were taken under says. The communication thread's, between
  // steps.
  void SwitchMap(ModbusMap map);

  // Answers go to answers instead of the server (a site's line worker, which has no clients of
  // its own). Before the first request.
  void AnswerTo(Answers &answers) { answers_ = &answers; }

  ModbusServer &server() { return server_; }
  const ModbusServer &server() const { return server_; }

  // A write from elsewhere than a Modbus client (an MQTT set, the console): done(failure, why)
  // on the communication thread once the controller answered. From any thread.
  void SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values, WriteDone done);

  // The communication thread's. Gives the driver as many of the waiting jobs' records as its
  // queues have room for, in the order the requests came.
  void Feed();
  // Jobs are waiting, or in the driver.
  bool Busy() const;
  // Waits until a request comes, a client goes, stop is set or until, but no longer than a tenth
  // of a second from now (stop may be set by a signal handler, which wakes nobody). now and
  // until are the run's clock.
  void WaitForWork(Clock::time_point now, Clock::time_point until, const std::atomic<bool> &stop);
  // The driver's reports since the last look; failure: the exception a failed write gives, why
  // the reason in words.
  void DrainEvents(std::uint8_t failure, const QString &why = {});
  // Whom a record in the driver is for, for the trace: "client 3", "gone", or "driver".
  QString Who(const VarInfo &record) const;
  // A request of a write's record went out on the line.
  void NoteSent(const VarInfo &record);

  RequestCounts Counts() const;

  // The line stopped answering (or was lost), for reason: every request waiting for the
  // controller is answered 0x0B now (a write may still be made: its records stay in the driver's
  // queue), and new ones at once, until LineUp. The communication thread's.
  void LineDown(const QString &reason);
  void LineUp();
  // While the line is down and nothing else of the gateway's is in the driver to find out when
  // it answers again: a one-word read of D0 (which every controller has), one at a time.
  void Probe();

  // The server's: on its loop thread.
  void OnRequest(ClientId client, const Request &request) override;
  void OnClientGone(ClientId client) override;

 private:
  using JobId = std::uint64_t;

  // A request that needs the controller: writes first, then a read (function 23 has both).
  struct Job {
    ClientId client = 0;
    RequestId request = 0;
    std::uint8_t function = 0;
    std::vector<Run> writeRuns;         // what is written, and
    std::vector<std::uint16_t> values;  // its values (bits 0 or 1)
    std::vector<VarInfo> writes;        // records, kind and varId set when fed
    std::vector<Run> reads;             // read once the writes are done
    std::vector<VarInfo> readRecords;   // built when the read starts
    bool reading = false;               // the writes are done (or there were none)
    std::size_t fed = 0;                // of this phase's records, given to the driver
    int outstanding = 0;                // of those, not yet reported
    std::uint8_t failure = 0;           // the exception to answer with, once a record failed
    bool gone = false;                  // the client has gone: nobody waits for the answer
    bool answered = false;              // answered already (the line went down meanwhile)
    bool sent = false;                  // a write's request went out: it may have been made
    QString why;                        // the failure, in words
    WriteDone done;  // set for a write from elsewhere than a Modbus client: called instead
  };

  void Take(Job job);
  void TakeIncoming();
  void Advance(JobId id);
  // The job's writes have all been reported (done or failed).
  void WritesEnded(JobId id, Job &job);
  void Finish(Job &job);
  int NextVarId();
  void Refuse(ClientId client, const Request &request, Exception exception);
  // A trace line of a client's request: what it asks for (or the function), and how it went.
  void Say(ClientId client, const Request &request, const QString &how);
  void Say(ClientId client, QString what, QString how);
  template <typename Change>
  void Count(Change change) {
    const std::lock_guard<std::mutex> lock(countsMutex_);
    change(counts_);
  }

  const host::DriverApi &api_;
  // The server's thread resolves requests with it; SwitchMap replaces it, with the coverage,
  // under mapMutex_.
  std::mutex mapMutex_;
  ModbusMap map_;
  PollCoverage &coverage_;
  const ComInfo &info_;
  int eventTag_;
  host::Output &output_;
  bool trace_;
  ModbusServer server_;
  Answers *answers_ = &server_;

  // Requests handed over by the server's thread, and clients that have gone.
  mutable std::mutex incomingMutex_;
  std::condition_variable incomingCv_;
  std::deque<Job> incoming_;
  std::vector<ClientId> gone_;  // since the last look; each client's after its requests
  std::atomic<bool> anyIncoming_{false};
  std::atomic<bool> anyGone_{false};

  // The communication thread's.
  std::map<JobId, Job> jobs_;
  std::deque<JobId> toFeed_;               // jobs with records not yet in the driver, in order
  std::unordered_map<int, JobId> owners_;  // varId -> job, of records in the driver
  JobId nextJob_ = 1;
  int nextVarId_ = 1;
  int writesInDriver_ = 0;
  int readsInDriver_ = 0;
  QByteArray image_;
  std::vector<quint16> values_;

  // The server thread's scratch room for answers from the image.
  QByteArray serverImage_;

  host::LocalClock &clock_;  // on the output's thread only: traces are made into text there
  host::SpinWait workSpin_;  // the communication thread's

  mutable std::mutex countsMutex_;
  RequestCounts counts_;

  // The line does not answer: requests for the controller are answered 0x0B at once.
  std::atomic<bool> lineDown_{false};
  bool probing_ = false;  // a probe is in the driver
  mutable std::mutex reasonMutex_;
  QString lineReason_;  // under reasonMutex_
  QString LineReason() const;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MODBUS_REQUESTS_H
