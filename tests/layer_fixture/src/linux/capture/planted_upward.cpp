#include "linux/shell/tray_indicator.h"
