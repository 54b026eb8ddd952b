// The status as Prometheus metrics (text exposition format 0.0.4), for
// "veskactl status --prometheus" and the metrics file that distribute,
// status (and every command that changes the delivery folders) leave for
// the node exporter's textfile collector. What the stores do not know has
// no sample: never a false 0 or a false "fresh".
#pragma once

#include <string>

#include "cli/cli_common.h"

struct CStatusReport;

std::string FormatStatusMetrics(const CStatusReport& report);

namespace cli {

// "--metrics-file PATH" at a[*i]: the path (*i moves to it); false when it
// is not that option.
bool ParseMetricsFile(const Args& a, std::size_t* i, std::string* path);

// Writes the current status as metrics to path (or, when path is empty, to
// the machine setting MetricsFile; neither: nothing is written). Atomic: a
// temp file in the same folder, mode 0644, renamed over the old one, which
// stays whole when anything fails. A failure is said on stderr and in the
// log; it never changes the result of the command that wrote.
// Returns false when a file was to be written and was not.
bool WriteStatusMetrics(const char* command, const std::string& path);

}  // namespace cli
