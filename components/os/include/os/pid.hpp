// The system's type of a process id, for code above this layer that names
// processes (`pid_t`).
#pragma once

#include <sys/types.h>
