#include "linux/base/lower.h"
