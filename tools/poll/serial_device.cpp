#include "poll/serial_device.h"
