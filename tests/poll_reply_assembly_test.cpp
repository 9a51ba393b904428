// A reply taken off a line that misbehaves: pieces, noise, the request's echo, the rest of a late
// reply, as one table of what came and what the host makes of it.
#include <gtest/gtest.h>

#include "host/reply_assembly.h"

namespace vantrel::host {
namespace {

using State = ReplyAssembly::State;

const QByteArray kRequest = "\x02rM0000000241\x03";
const QByteArray kReply =
    "\x06"
    "00000F0\x04";
const int kLength = static_cast<int>(kReply.size());

struct Case {
  const char *name;
  QByteArray came;
  int expected;
  bool echo;  // --echo
  State state;
  QByteArray reply;  // what is handed to the driver when collecting ends here
  qsizetype noise;
  qsizetype echoed;
};

QByteArray Noise(int n) {
  return QByteArray(n, '\x7F');
}

class PollReplyAssembly : public testing::TestWithParam<Case> {};

TEST_P(PollReplyAssembly, TellsTheReplyFromWhatCameBeforeIt) {
  const Case &c = GetParam();
  const ReplyAssembly a = AssembleReply(c.came, kRequest, c.expected, c.echo);
  EXPECT_EQ(a.state, c.state);
  EXPECT_EQ(c.came.mid(a.start, a.length), c.reply);
  EXPECT_EQ(a.noise, c.noise);
  EXPECT_EQ(a.echo, c.echoed);
  // Whatever is said lies within what came.
  EXPECT_LE(a.start + a.length, c.came.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollReplyAssembly,
    testing::Values(
        Case{"whole", kReply, kLength, false, State::Complete, kReply, 0, 0},
        Case{"nothing", {}, kLength, false, State::KeepReading, {}, 0, 0},
        Case{"first_piece", kReply.left(3), kLength, false, State::KeepReading, kReply.left(3), 0,
             0},
        Case{"noise", Noise(5) + kReply, kLength, false, State::Complete, kReply, 5, 0},
        Case{"noise_then_a_piece", Noise(2) + kReply.left(4), kLength, false, State::KeepReading,
             kReply.left(4), 2, 0},
        Case{"noise_alone", Noise(3), kLength, false, State::KeepReading, {}, 3, 0},
        Case{"echo_seen_at_the_start", kRequest + kReply, kLength, false, State::Complete, kReply,
             0, kRequest.size()},
        Case{"echo_given", kRequest + kReply, kLength, true, State::Complete, kReply, 0,
             kRequest.size()},
        Case{"part_of_the_echo", kRequest.left(6), kLength, false, State::KeepReading, {}, 0, 6},
        Case{"echo_then_noise", kRequest + Noise(4) + kReply, kLength, false, State::Complete,
             kReply, 4, kRequest.size()},
        // Noise before the echo: only --echo looks for it there; without it, it is noise.
        Case{"noise_then_echo_given", Noise(2) + kRequest + kReply, kLength, true, State::Complete,
             kReply, 2, kRequest.size()},
        Case{"noise_then_echo_not_given", Noise(2) + kRequest + kReply, kLength, false,
             State::Complete, kReply, 2 + kRequest.size(), 0},
        Case{"noise_up_to_the_bound", Noise(kNoiseLimit) + kReply, kLength, false, State::Complete,
             kReply, kNoiseLimit, 0},
        // Past the bound, what came is handed over as it came, for the driver to refuse.
        Case{"too_much_noise", Noise(kNoiseLimit + 1) + kReply, kLength, false, State::GiveUp,
             Noise(kNoiseLimit + 1) + kReply, 0, 0},
        Case{"too_much_after_the_echo", kRequest + Noise(kNoiseLimit + 1), kLength, false,
             State::GiveUp, kRequest + Noise(kNoiseLimit + 1), 0, 0},
        Case{"stops_short", kReply.left(kLength - 2), kLength, false, State::KeepReading,
             kReply.left(kLength - 2), 0, 0},
        // The rest of a late reply holds no reply's first byte: it goes as noise.
        Case{"late_tail_then_the_reply", kReply.mid(4) + kReply, kLength, false, State::Complete,
             kReply, kLength - 4, 0},
        // More than the reply (two replies in one segment): only the reply's own bytes.
        Case{"two_replies", kReply + kReply, kLength, false, State::Complete, kReply, 0, 0},
        Case{"unknown_length", Noise(1) + kReply, -1, false, State::KeepReading, kReply, 1, 0},
        Case{"unknown_length_echo", kRequest + kReply, -1, false, State::KeepReading, kReply, 0,
             kRequest.size()},
        Case{"nothing_expected", kReply, 0, false, State::Complete, {}, 0, 0}),
    [](const testing::TestParamInfo<Case> &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vantrel::host
