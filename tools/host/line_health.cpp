#include "host/line_health.h"

namespace vantrel::host {

const char *LineStateName(LineState state) {
  switch (state) {
    case LineState::Up:
      return "up";
    case LineState::NotAnswering:
      return "not answering";
    case LineState::Lost:
      return "lost";
  }
  return "up";
}

QString LineReason(LineState state) {
  return state == LineState::Up ? QString()
                                : QStringLiteral("line ") + QLatin1String(LineStateName(state));
}

bool LineHealth::Note(const LineOutcome &outcome) {
  const LineState before = state_;
  if (outcome.good) {
    state_ = LineState::Up;
    silent_ = false;
  } else if (outcome.linkBroken) {
    if (state_ != LineState::Lost) since_ = outcome.at;
    state_ = LineState::Lost;
    silent_ = false;
  } else if (outcome.replied) {
    // The controller answers, if badly: whatever went unanswered before was no dead line.
    silent_ = false;
  } else {
    if (!silent_) silentSince_ = outcome.at;
    silent_ = true;
    // While lost the line stays lost until a reply comes on the new link.
    if (outcome.abandoned && state_ == LineState::Up) {
      state_ = LineState::NotAnswering;
      since_ = silentSince_;
    }
  }
  return state_ != before;
}

}  // namespace vantrel::host
