#include "capture/reads_down.h"
#include "linux/base/lower.h"
