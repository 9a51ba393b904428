#include "poll/exchange_stats.h"
