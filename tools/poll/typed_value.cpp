#include "poll/typed_value.h"
