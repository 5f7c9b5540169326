// A background executor for code that runs without an App.
#pragma once

#include "glint/executor.hpp"

namespace glint::platform {

// An executor over a fresh pool of its own, one worker per core.
BackgroundExecutor background_executor();

}  // namespace glint::platform
