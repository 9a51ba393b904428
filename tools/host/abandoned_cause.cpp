/*
 * Maps an abandonment cause to a string literal, so the pointer stays valid for the whole run and
 * the caller frees nothing.
 */
#include "host/abandoned_cause.h"

namespace vantrel::host {

const char *AbandonedCauseName(AbandonedCause cause) {
  switch (cause) {
    case AbandonedCause::NoReply:
      return "no_reply";
    case AbandonedCause::BadReply:
      return "bad_reply";
    case AbandonedCause::WrongLength:
      return "wrong_length";
    case AbandonedCause::Failed:
      return "failed";
    case AbandonedCause::LineNotAnswering:
      return "line_not_answering";
    case AbandonedCause::LineLost:
      return "line_lost";
    case AbandonedCause::LineRefused:
      return "line_refused";
    case AbandonedCause::LineDown:
      return "line_down";
  }
  // Reached only by a value outside the enumerators, which then shares Failed's label.
  return "failed";
}

}  // namespace vantrel::host
