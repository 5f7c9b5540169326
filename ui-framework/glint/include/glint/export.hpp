// The mark on the few operations that plug-ins link by name.
//
// glint is built with hidden visibility, so only what carries this mark is
// seen from outside the image that links it. Plug-ins are built against the
// same headers and the same compiler, so the layouts of the records these
// operations touch are one layout for the host and every plug-in.
#pragma once

#define GLINT_EXPORT __attribute__((visibility("default")))
