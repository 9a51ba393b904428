#include "poll/reply_reason.h"
