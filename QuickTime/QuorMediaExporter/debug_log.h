// The exporter's one logging form, on standard error: the function, the
// source file and line, and the error.
#pragma once

#include <cstdio>

#define ZUNIK_QT_EXPORT_LOG_ERROR(err) \
  std::fprintf(stderr, "[DEBUG] %s at %s:%d: Got error: %d\n", __func__, __FILE__, __LINE__, int(err))
